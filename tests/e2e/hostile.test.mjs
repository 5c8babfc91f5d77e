// Hostile and hung peers, planted programs and what real clients send: each
// case is a reproduction of a fault that a user or a local attacker could
// hit, run against the real binary. One table, one row per case.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { makeEnv, Server, startFakeBrowser, fakeBrowserBinary, textOf } from './harness.mjs';

// ---- What clients send ------------------------------------------------------

const clientCases = [
];

// ---- Who is on the other end of the pipe, and what the launcher starts -----

const peerCases = [
];

// ---- Hung peers and reconnection ------------------------------------------

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

function residentMiB(pid) {
  return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
}

const toolInfo = { result: { name: 'user_tool', description: 'from a fresh connection' } };

// Runs `body` against the server and a fake browser application started
// with `script`, cleaning up after both.
async function withPeer(script, body) {
  const env = makeEnv();
  const browser = await startFakeBrowser(env, script);
  const server = new Server(env);
  try {
    await server.initialize();
    await body({ env, browser, server });
  } finally {
    await server.close();
    await browser.stop();
    env.cleanup();
  }
}

const hungCases = [
  {
    name: 'a peer that accepts and never reads: an 8 MiB install_tool fails by its 30 s limit, ping waits no longer, and the next call reaches a fresh peer',
    timeout: 120000,
    // Connection 2 is the first dial (1 was its presence test).
    run: () => withPeer({ neverRead: [2], methods: { get_tool_info: [toolInfo] } }, async ({ env, server, browser }) => {
      const start = Date.now();
      server.send({ jsonrpc: '2.0', id: 'big', method: 'tools/call', params: { name: 'install_tool', arguments: { content: 'x'.repeat(8 << 20) } } });
      server.send({ jsonrpc: '2.0', id: 'ping', method: 'ping' });
      const failed = await server.waitFor((m) => m.id === 'big', 60000);
      const took = Date.now() - start;
      assert.ok(took >= 29000 && took < 45000, `install_tool answered after ${took} ms`);
      assert.match(textOf(failed), /failed to install tool: failed to send message: write timed out after \d+ of \d+ bytes/);
      assert.equal(failed.result.isError, true);
      // Requests run one at a time: the ping was queued behind the write, and
      // comes right after it.
      const ping = await server.waitFor((m) => m.id === 'ping', 5000);
      assert.deepEqual(ping.result, {});
      assert.match(env.readLog(), /\[UDS\] Write timed out after \d+ of \d+ bytes, closing the connection/);

      const served = await server.callTool('get_tool_info', { name: 'user_tool' }, {}, 10000);
      assert.match(textOf(served), /from a fresh connection/);
      assert.equal(browser.requests().length, 1);
    }),
  },
  {
    name: 'a peer that announces 256 MiB, sends a little and goes silent: memory stays low, and after 30 s the next call reaches a fresh peer',
    timeout: 120000,
    run: () => withPeer({ methods: { get_tool_info: [{ stallFrame: { length: 268435456, bytes: 4096 } }, toolInfo] } }, async ({ env, server }) => {
      const pid = server.child.pid;
      const before = residentMiB(pid);
      server.send({ jsonrpc: '2.0', id: 'stalled', method: 'tools/call', params: { name: 'get_tool_info', arguments: { name: 'user_tool' } } });
      let peak = before;
      const sampler = setInterval(() => (peak = Math.max(peak, residentMiB(pid))), 100);
      try {
        const stalled = await server.waitFor((m) => m.id === 'stalled', 45000);
        assert.match(textOf(stalled), /timeout waiting for response to get_tool_info|connection lost while waiting for response to get_tool_info/);
        await until(() => env.readLog().includes('[UDS] Error reading message: frame incomplete after 30s: 4100 of 268435460 bytes received'), 10000, 'the stalled frame to be given up');
      } finally {
        clearInterval(sampler);
      }
      // 256 MiB were announced; what grew is a small share of it.
      assert.ok(peak - before < 32, `resident grew from ${before.toFixed(1)} to ${peak.toFixed(1)} MiB`);
      const served = await server.callTool('get_tool_info', { name: 'user_tool' }, {}, 10000);
      assert.match(textOf(served), /from a fresh connection/);
      assert.equal((env.readLog().match(/\[UDS\] Connected to Electron successfully/g) ?? []).length, 2);
    }),
  },
  {
    name: 'a peer that closes the connection right after each answer: no call fails on the closed connection, each request arrives once',
    run: () => withPeer({ methods: { get_tool_info: [{ ...toolInfo, closeAfter: true }] } }, async ({ server, browser }) => {
      const calls = 40;
      const failed = [];
      for (let i = 0; i < calls; i++) {
        const answer = await server.callTool('get_tool_info', { name: 'user_tool' }, {}, 10000);
        if (!/from a fresh connection/.test(textOf(answer))) failed.push({ call: i + 1, text: textOf(answer) });
      }
      await until(() => browser.requests().length >= calls - failed.length, 5000, 'the recorded requests');
      const received = browser.requests().map((r) => r.id);
      assert.equal(new Set(received).size, received.length, 'a request arrived twice');
      // A write that finds the connection closed dials again, so none fails
      // with a broken pipe. Left: a request the system took just before the
      // application closed unread; the application never had it.
      for (const f of failed) {
        assert.match(f.text, /connection lost while waiting for response to get_tool_info/, `call ${f.call}`);
        assert.ok(!received.includes(f.call), `call ${f.call} reached the application and was lost`);
      }
      assert.ok(failed.length <= calls / 10, `${failed.length} of ${calls} calls lost: ${JSON.stringify(failed)}`);
    }),
  },
];

// ---- Tool results, task completions and the log ----------------------------

const serverCases = [
];

for (const c of [...clientCases, ...peerCases, ...hungCases, ...serverCases]) {
  test(c.name, { skip: c.skip?.() ?? false, timeout: c.timeout ?? 60000 }, c.run);
}
