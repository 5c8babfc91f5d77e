// What one run may ask of its pages is bounded whatever its metadata says:
// pages at once, viewport and capture sizes, message sizes, element handles and
// waiting events. Run against a page double, since the bounds act before the
// browser is asked.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PageHost } from '../src/browser/pages/page-host.mjs';
import {
  MAX_HANDLES_PER_RUN,
  MAX_QUEUED_EVENTS,
  checkCapture,
  checkViewport,
} from '../src/browser/pages/page-limits.mjs';

function pageDouble() {
  const state = { disposed: 0, viewports: [] };
  const page = {
    setRequestInterception: async () => {},
    // The driver's own session of the page, whose held requests the guard watches.
    _client: () => ({ on() {} }),
    on() {},
    off() {},
    mainFrame: () => ({}),
    isClosed: () => false,
    close: async () => {},
    $: async () => ({
      dispose: async () => {
        state.disposed++;
      },
      boundingBox: async () => null,
    }),
    evaluate: async (fn, ...args) => args.length,
    setViewport: async (viewport) => {
      state.viewports.push(viewport);
    },
    viewport: () => null,
  };
  return { page, state };
}

function hostWith({ concurrencyLevel = 1, emit = () => {} } = {}) {
  const double = pageDouble();
  const host = new PageHost({
    acquire: async () => ({ release() {}, used() {}, onDownload: () => () => {}, newPage: async () => double.page }),
    domainsAllowed: [],
    concurrencyLevel,
    emit,
    log: { info() {} },
    label: 'test',
  });
  return { host, state: double.state };
}

test('a run holds at most 16 pages whatever concurrencyLevel says', async () => {
  const { host } = hostWith({ concurrencyLevel: 100000 });
  for (let i = 0; i < 16; i++) await host.handle('create');
  await assert.rejects(host.handle('create'), /may hold 16 page\(s\) at once/);
});

test('viewports and captures are bounded in size and scale', () => {
  for (const viewport of [
    { width: 100000, height: 100000 },
    { width: 800, height: 9000 },
    { width: 800, height: 600, deviceScaleFactor: 5 },
    { width: 8192, height: 8192, deviceScaleFactor: 2 },
    { width: -1, height: 10 },
    { width: 'wide', height: 10 },
  ]) {
    assert.throws(() => checkViewport(viewport), /viewport|deviceScaleFactor/, JSON.stringify(viewport));
  }
  checkViewport({ width: 8192, height: 8192 });
  checkViewport({ width: 1920, height: 1080, deviceScaleFactor: 4 });
  assert.throws(() => checkCapture({ clip: { x: 0, y: 0, width: 100000, height: 10 } }), /clip width/);
  assert.throws(() => checkCapture({ pageSize: { width: 1000, height: 50000 } }), /full-page capture's height/);
  checkCapture({ clip: { x: 0, y: 0, width: 500, height: 500 }, deviceScaleFactor: 4 });
});

test('a 100 MB argument fails its own call, and the page stays usable', async () => {
  const { host, state } = hostWith();
  const { pageId } = await host.handle('create');
  const huge = 'x'.repeat(100 * 1024 * 1024);
  await assert.rejects(
    host.handle('call', { pageId, method: 'evaluate', args: [{ expr: 'a => a.length' }, huge] }),
    /the argument list of evaluate\(\) is too large: \d+ bytes of JSON, the limit is 16777216/,
  );
  assert.equal(await host.handle('call', { pageId, method: 'evaluate', args: [{ expr: 'a => a' }, 1] }), 1);
  await assert.rejects(
    host.handle('call', { pageId, method: 'setViewport', args: [{ width: 100000, height: 100000 }] }),
    /viewport width must be/,
  );
  assert.deepEqual(state.viewports, []);
});

test('past the handle bound the oldest handles are dropped and their use says why', async () => {
  const { host, state } = hostWith();
  const { pageId } = await host.handle('create');
  const first = await host.handle('call', { pageId, method: '$', args: ['a'] });
  for (let i = 0; i < MAX_HANDLES_PER_RUN; i++) await host.handle('call', { pageId, method: '$', args: ['a'] });
  assert.equal(state.disposed, 1);
  await assert.rejects(
    host.handle('call', { pageId, target: first.handleId, method: 'boundingBox', args: [] }),
    new RegExp(`disposed or dropped: a run keeps at most ${MAX_HANDLES_PER_RUN} element handles`),
  );
});

test('events wait for a slow tool process up to a bound; the oldest are dropped and the run told', () => {
  const sent = [];
  const { host } = hostWith({ emit: (event, done) => sent.push({ event, done }) });
  const total = 3000;
  for (let i = 0; i < total; i++) host.emit({ pageId: '1', event: 'request', payload: i });
  const inFlight = sent.length;
  assert.ok(inFlight < 100, 'only a few events are handed over before the process reads them');
  // The process reads everything now.
  for (let i = 0; i < sent.length; i++) sent[i].done();
  const payloads = sent.map(({ event }) => event.payload);
  assert.equal(sent.length, inFlight + MAX_QUEUED_EVENTS + 1);
  assert.match(
    payloads[inFlight].text,
    new RegExp(`^${total - inFlight - MAX_QUEUED_EVENTS} page event\\(s\\) were dropped`),
  );
  assert.equal(payloads.at(-1), total - 1, 'the newest events are kept');
});
