// Hostile and hung peers, planted programs and what real clients send: each
// case is a reproduction of a fault that a user or a local attacker could
// hit, run against the real binary. One table, one row per case.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeEnv, Server, startFakeBrowser, fakeBrowserBinary, textOf } from './harness.mjs';

// ---- What clients send ------------------------------------------------------

const clientCases = [
  {
    // Node's and Python's JSON writers send a lone surrogate as its escape.
    name: 'a lone surrogate escape from the client is read as U+FFFD, answered at once, and the session lives on',
    run: async () => {
      const env = makeEnv();
      const browser = await startFakeBrowser(env, { methods: { call_tool: [{ result: { content: [{ type: 'text', text: 'done' }] } }] } });
      const server = new Server(env);
      try {
        await server.initialize();
        server.sendRaw('{"jsonrpc":"2.0","id":"lone","method":"tools/call","params":{"name":"call_tool",' +
          '"arguments":{"name":"echo\\ud800","params":{"high":"x\\uD800","low":"\\udc00y","pair":"\\ud83d\\ude00"}}}}\n');
        const answer = await server.waitFor((m) => m.id === 'lone', 5000);
        assert.equal(textOf(answer), 'done');
        const forwarded = browser.requests().find((r) => r.method === 'call_tool');
        assert.equal(forwarded.params.name, 'echo\ufffd');
        assert.deepEqual(forwarded.params.params, { high: 'x\ufffd', low: '\ufffdy', pair: '\u{1f600}' });
        // A lone surrogate in the id itself comes back as U+FFFD too.
        server.sendRaw('{"jsonrpc":"2.0","id":"\\udfff","method":"ping"}\n');
        assert.deepEqual((await server.waitFor((m) => m.id === '\ufffd', 5000)).result, {});
        assert.deepEqual((await server.request('ping', undefined, 5000)).result, {});
        assert.deepEqual(await server.close(), { code: 0, signal: null });
      } finally {
        server.child.kill();
        await browser.stop();
        env.cleanup();
      }
    },
  },
  {
    name: "a lone surrogate escape in the browser application's answer reaches the client at once as U+FFFD",
    run: async () => {
      const env = makeEnv();
      const browser = await startFakeBrowser(env, {
        methods: { call_tool: [{ resultText: '{"content":[{"type":"text","text":"a\\ud800b\\uDC00c\\ud83d\\ude00"}],"note":"\\udbff"}' }] },
      });
      const server = new Server(env);
      try {
        await server.initialize();
        const answer = await server.callTool('call_tool', { name: 'lonely' }, {}, 5000);
        assert.equal(textOf(answer), 'a\ufffdb\ufffdc\u{1f600}');
        assert.doesNotMatch(env.readLog(), /Failed to parse message/);
        assert.deepEqual((await server.request('ping', undefined, 5000)).result, {});
      } finally {
        server.child.kill();
        await browser.stop();
        env.cleanup();
      }
    },
  },
];

// ---- Who is on the other end of the pipe, and what the launcher starts -----

const peerCases = [
];

// ---- Hung peers and reconnection ------------------------------------------

const hungCases = [
];

// ---- Tool results, task completions and the log ----------------------------

const serverCases = [
];

for (const c of [...clientCases, ...peerCases, ...hungCases, ...serverCases]) {
  test(c.name, { skip: c.skip?.() ?? false, timeout: c.timeout ?? 60000 }, c.run);
}
