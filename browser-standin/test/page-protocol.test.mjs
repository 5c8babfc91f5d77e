// The page protocol is declared once (src/child/page-protocol.mjs): the
// application serves every declared method and nothing else, and the tool's
// page, frame and element handle proxies offer exactly the declared ones.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DOCUMENT_METHODS, HANDLE_METHODS, PAGE_LOCAL_METHODS, PAGE_METHODS } from '../src/child/page-protocol.mjs';
import { makePages } from '../src/child/pages.mjs';
import { SERVED_HANDLE_METHODS, SERVED_PAGE_METHODS } from '../src/browser/pages/page-methods.mjs';

const sorted = (names) => [...new Set(names)].sort();

// A channel that records what the proxies send and answers like the application.
function recordingChannel() {
  const sent = [];
  const answers = {
    create: { pageId: '1' },
    $: { handleId: '7' },
    screenshot: { base64: Buffer.from('png').toString('base64') },
  };
  return {
    sent,
    request: async (op, args) => {
      sent.push({ op, ...args });
      return op === 'call' ? (answers[args.method] ?? null) : (answers[op] ?? null);
    },
    onEvent() {},
  };
}

// A proxy's methods, page.keyboard.press as "keyboard.press".
function offered(proxy) {
  return Object.keys(proxy).flatMap((name) =>
    name === 'keyboard' || name === 'mouse' ? Object.keys(proxy[name]).map((inner) => `${name}.${inner}`) : [name],
  );
}

test("the application serves every declared method, and the tool's proxies offer exactly those", async () => {
  assert.deepEqual(
    sorted(Object.keys(SERVED_PAGE_METHODS)),
    sorted([...Object.keys(DOCUMENT_METHODS), ...Object.keys(PAGE_METHODS)]),
  );
  assert.deepEqual(sorted(Object.keys(SERVED_HANDLE_METHODS)), sorted(Object.keys(HANDLE_METHODS)));

  const pages = makePages(recordingChannel());
  const page = await pages.create();
  assert.deepEqual(
    sorted(offered(page)),
    sorted([...Object.keys(DOCUMENT_METHODS), ...Object.keys(PAGE_METHODS), ...PAGE_LOCAL_METHODS]),
  );
  assert.deepEqual(sorted(offered(page.frame('#inner'))), sorted(Object.keys(DOCUMENT_METHODS)));
  assert.deepEqual(sorted(offered(await page.$('a'))), sorted(Object.keys(HANDLE_METHODS)));
  assert.throws(
    () => page.keyboard.tap('a'),
    /^Error: page\.keyboard\.tap\(\) is not offered by this browser; offered: press, type, down, up, sendCharacter$/,
  );
});

test('arguments and answers cross as declared', async () => {
  const channel = recordingChannel();
  const page = await makePages(channel).create();
  const frame = page.frame(['#outer', '#inner']);
  const handle = await page.$('a');
  channel.sent.length = 0;
  await page.evaluate((a, b) => a + b, 1, undefined);
  await frame.$eval('p', 'e => e.id');
  await frame.click('#go');
  await page.keyboard.press('Enter');
  await handle.select('x', 'y');
  assert.equal(await page.screenshot({ encoding: 'base64' }), Buffer.from('png').toString('base64'));
  assert.deepEqual(await handle.screenshot({ encoding: 'base64' }), Buffer.from('png'));
  assert.equal(await page.goto('http://127.0.0.1/'), null);
  assert.deepEqual(channel.sent, [
    { op: 'call', pageId: '1', method: 'evaluate', args: [{ fn: '(a, b) => a + b' }, 1, null] },
    { op: 'call', pageId: '1', method: '$eval', args: ['p', { expr: 'e => e.id' }], frame: ['#outer', '#inner'] },
    { op: 'call', pageId: '1', method: 'click', args: ['#go', null], frame: ['#outer', '#inner'] },
    { op: 'call', pageId: '1', method: 'keyboard.press', args: ['Enter', null] },
    { op: 'call', pageId: '1', target: '7', method: 'select', args: ['x', 'y'] },
    { op: 'call', pageId: '1', method: 'screenshot', args: [{ encoding: 'base64' }] },
    { op: 'call', pageId: '1', target: '7', method: 'screenshot', args: [{ encoding: 'base64' }] },
    { op: 'call', pageId: '1', method: 'goto', args: ['http://127.0.0.1/', null] },
  ]);
  assert.throws(
    () =>
      page.evaluate(
        () => 1,
        () => 2,
      ),
    /evaluate: arguments must be serialisable/,
  );
  assert.throws(() => frame.evaluate(42), /expected a function or a string/);
});
