// The tool process pool and the page channel, without a browser: a process
// started ahead of need serves a puppeteer job whose page operations reach the
// application as requests and whose page events come back to the tool.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { ToolProcessPool } from '../src/tools/tool-process.mjs';
import { processesNaming } from './support/processes.mjs';
import { waitFor } from './support/standin.mjs';

const PAGE_TOOL = `import { pages } from '@quillet/sandbox';
export async function main() {
  const page = await pages.create();
  const seen = [];
  page.on('console', (message) => seen.push(message.type() + ':' + message.text()));
  await page.goto('http://site.test/');
  const title = await page.title();
  const address = page.url();
  await page.close();
  return { title, address, seen, folder: new URL('.', import.meta.url).pathname };
}
`;

test('a process started ahead of need runs a puppeteer job over its private channel; a javascript job gets no pages', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-pool-'));
  const runsFolder = path.join(root, 'Runs');
  const pool = new ToolProcessPool({ runsFolder, warmBounds: [512] });
  t.after(() => {
    pool.stopWaiting();
    fs.rmSync(root, { recursive: true, force: true });
  });
  const modulePath = path.join(root, 'page_tool.mjs');
  fs.writeFileSync(modulePath, PAGE_TOOL);
  pool.warm(512);
  await waitFor(() => fs.existsSync(runsFolder) && fs.readdirSync(runsFolder).length === 1, 'a waiting process');
  const waitingFolder = path.join(runsFolder, fs.readdirSync(runsFolder)[0]);

  // A stand-in for the run's page host: it records what the tool asked for.
  const asked = [];
  let child;
  const onRequest = async (kind, payload) => {
    asked.push([kind, payload.op, payload.args?.method]);
    if (kind !== 'page') throw new Error(`unexpected ${kind}`);
    if (payload.op === 'create') return { pageId: 'p1' };
    if (payload.args.method === 'goto') {
      child.notify({ kind: 'pageEvent', event: { pageId: 'p1', event: 'address', payload: 'http://site.test/' } });
      child.notify({
        kind: 'pageEvent',
        event: { pageId: 'p1', event: 'console', payload: { type: 'log', text: 'hello' } },
      });
      return null;
    }
    if (payload.args.method === 'title') return 'Site';
    return null;
  };
  const job = {
    mode: 'run',
    modulePath,
    params: {},
    settings: {},
    bounds: { networkEnabled: false, domainsAllowed: [] },
  };
  child = pool.start({ job: { ...job, pages: true }, maxMemoryMB: 512, timeoutMs: 10_000, onRequest });
  const { output } = await child.done;
  const answer = output.structuredContent;
  // The module ran from the waiting process's run folder.
  assert.deepEqual(
    { ...answer, folder: path.resolve(answer.folder) },
    {
      title: 'Site',
      address: 'http://site.test/',
      seen: ['log:hello'],
      folder: waitingFolder,
    },
  );
  assert.deepEqual(asked, [
    ['page', 'create', undefined],
    ['page', 'subscribe', undefined],
    ['page', 'call', 'goto'],
    ['page', 'call', 'title'],
    ['page', 'close', undefined],
  ]);

  // Without pages: the sandbox module refuses, and nothing reaches the application.
  asked.length = 0;
  const plain = pool.start({ job, maxMemoryMB: 512, timeoutMs: 10_000, onRequest });
  await assert.rejects(plain.done, /failed: pages\.create\(\) is available to puppeteer tools only/);
  assert.deepEqual(asked, []);
});

test('a waiting process stopped while its sandbox is still setting up leaves no process behind', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-early-stop-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  // Stops at every point of the start-up, from at once to well after it.
  for (let i = 0; i < 20; i++) {
    const pool = new ToolProcessPool({ runsFolder: path.join(root, `Runs${i}`), warmBounds: [256] });
    if (i === 0 && !pool.holds.osSandbox) {
      t.skip('no OS sandbox on this machine');
      return;
    }
    pool.warm(256);
    await new Promise((resolve) => setTimeout(resolve, i * 4));
    pool.stopWaiting();
  }
  await waitFor(() => processesNaming(root).length === 0, 'no process left');
});

test('a bound in use keeps several processes waiting, and goes back to one once it rests', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-rest-'));
  const runsFolder = path.join(root, 'Runs');
  const pool = new ToolProcessPool({ runsFolder, warmBounds: [256], readyPerBound: 3, restAfterMs: 1500 });
  t.after(() => {
    pool.stopWaiting();
    fs.rmSync(root, { recursive: true, force: true });
  });
  const modulePath = path.join(root, 'noop.mjs');
  fs.writeFileSync(modulePath, 'export async function main() { return "ok"; }\n');
  // Each process has a run folder of its own until it has exited.
  const processCount = () => (fs.existsSync(runsFolder) ? fs.readdirSync(runsFolder).length : 0);
  pool.warm(256);
  await waitFor(() => processCount() === 1, 'one waiting process');
  const job = {
    mode: 'run',
    modulePath,
    params: {},
    settings: {},
    bounds: { networkEnabled: false, domainsAllowed: [] },
  };
  const { output } = await pool.start({ job, maxMemoryMB: 256, timeoutMs: 10_000, onRequest: async () => null }).done;
  assert.deepEqual(output.content, [{ type: 'text', text: 'ok' }]);
  await waitFor(() => processCount() === 3, 'three waiting processes');
  await waitFor(() => processCount() === 1, 'the pool to rest');
});
