// Hostile and hung peers, planted programs and what real clients send: each
// case is a reproduction of a fault that a user or a local attacker could
// hit, run against the real binary. One table, one row per case.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeEnv, Server, startFakeBrowser, fakeBrowserBinary, textOf } from './harness.mjs';

// ---- What clients send ------------------------------------------------------

const clientCases = [
];

// ---- Who is on the other end of the pipe, and what the launcher starts -----

const peerCases = [
];

// ---- Hung peers and reconnection ------------------------------------------

const hungCases = [
];

// ---- Tool results, task completions and the log ----------------------------

// Lines of the server's log, and its resident memory (Linux only).
const logLinesOf = (env) => env.readLog().split('\n').filter(Boolean);
async function untilTrue(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
async function residentKiBOf(pid) {
  const { readFileSync } = await import('node:fs');
  return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}
const stamp = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;

// Runs `body(server, browser, env)` against a fake browser application with
// `script`, and cleans up whatever happens.
async function withServer(script, body) {
  const env = makeEnv();
  const browser = await startFakeBrowser(env, script);
  const server = new Server(env);
  try {
    await server.initialize();
    await body(server, browser, env);
  } finally {
    await server.close();
    await browser.stop();
    env.cleanup();
  }
}

const serverCases = [
  {
    name: "a script's isError true reaches the client as an error result, its content unchanged, on every path",
    run: () =>
      withServer(
        {
          methods: {
            call_tool: [{ result: { content: [{ type: 'text', text: 'tool failed' }], isError: true, structuredContent: { n: 1 } } }],
            eval_tool_script: [{ result: { content: [{ type: 'text', text: 'script failed' }], isError: true } }],
            get_call_tool_result: [{ result: { taskId: 't1', status: 'completed', output: { content: [{ type: 'text', text: 'task failed' }], isError: true } } }],
          },
        },
        async (server) => {
          const polled = '{"output":{"content":[{"text":"task failed","type":"text"}],"isError":true},"status":"completed","taskId":"t1"}';
          const evalArgs = { type: 'javascript', content: 'export async function main() {}' };
          const paths = [
            ['call_tool', { name: 'mine' }, 'tool failed'],
            ['get_call_tool_result', { taskId: 't1' }, 'task failed'],
            ['eval_tool_script', evalArgs, 'script failed'],
            ['call_tool', { name: 'get_call_tool_result', params: { taskId: 't1' } }, polled],
            ['call_tool', { name: 'srv:eval_tool_script', params: evalArgs }, 'script failed'],
          ];
          for (const [tool, args, text] of paths) {
            const answer = await server.callTool(tool, args);
            assert.deepEqual(answer.result, { content: [{ type: 'text', text }], isError: true }, `${tool} ${JSON.stringify(args)}`);
          }
          // In a batch, such an entry counts as failed and keeps the answer as it came.
          const batch = await server.callTool('batch_call_tools', {
            tools: [
              { name: 'call_tool', arguments: { name: 'mine' } },
              { name: 'eval_tool_script', arguments: evalArgs },
              { name: 'get_call_tool_result', arguments: { taskId: 't1' } },
              { name: 'get_tool_info', arguments: { name: 'call_tool' } },
            ],
          });
          assert.equal(batch.result.isError, undefined);
          const summary = JSON.parse(textOf(batch));
          assert.deepEqual([summary.totalCount, summary.successCount, summary.failureCount], [4, 1, 3]);
          assert.deepEqual(summary.results.map((r) => [r.index, r.success, r.error, r.result?.isError ?? r.result?.output?.isError]), [
            [0, false, undefined, true],
            [1, false, undefined, true],
            [2, false, undefined, true],
            [3, true, undefined, undefined],
          ]);
          assert.deepEqual(summary.results[0].result.content, [{ type: 'text', text: 'tool failed' }]);
        },
      ),
  },
  {
    name: 'a flood of completions for unknown tasks keeps calls answered and memory bounded',
    skip: () => process.platform !== 'linux',
    timeout: 600000,
    run: () =>
      withServer(
        {
          methods: {
            call_tool: [
              // 300 completions with an output of 1 MB each, then 25,000 small ones.
              { result: { status: 'started' }, notify: [{ id: 'big', status: 'completed', output: { blob: 'x'.repeat(1 << 20) } }], notifyRepeat: 300 },
              { result: { status: 'started' }, notify: [{ id: 'small', status: 'failed', error: 'nope' }], notifyRepeat: 25000 },
              // A real task after the flood is still announced.
              { result: { taskId: 'real', status: 'running' }, notify: [{ id: 'real', status: 'completed' }] },
            ],
            list_more_tools: [{ result: { scripts: [{ name: 'after_flood', description: 'd' }] } }],
          },
        },
        async (server, browser, env) => {
          await server.callTool('call_tool', { name: 'mine' });
          await untilTrue(() => env.readLog().includes('for task: big-299,'), 300000, 'the large completions');
          const afterLarge = await residentKiBOf(server.child.pid);
          await server.callTool('call_tool', { name: 'mine' });
          await untilTrue(() => env.readLog().includes('for task: small-24999,'), 300000, 'the small completions');
          const afterFlood = await residentKiBOf(server.child.pid);
          console.log(`resident KiB after 300 x 1 MB: ${afterLarge}, after 25,000 more: ${afterFlood}`);
          // Kept whole, the large outputs alone were 300 MB; the sanitizers'
          // quarantine holds freed memory, so the bound holds without them.
          if (!process.env.PAGEWRIGHT_SANITIZED) {
            assert.ok(afterLarge < 64 * 1024, `resident ${afterLarge} KiB after the large completions`);
            assert.ok(afterFlood < 64 * 1024, `resident ${afterFlood} KiB after the flood`);
          }
          const list = await server.callTool('list_more_tools', {}, {}, 10000);
          assert.match(textOf(list), /"name":"after_flood"/);
          await server.callTool('call_tool', { name: 'mine' }, { _meta: { progressToken: 7 } });
          const progress = await server.waitFor((m) => m.method === 'notifications/progress', 10000);
          assert.deepEqual(progress.params, { message: 'Task completed', progress: 100, progressToken: 7, total: 100 });
        },
      ),
  },
  {
    name: 'outside text cannot forge a log line, and a 50 MB argument is cut to one line of about 1 KiB',
    timeout: 120000,
    run: () =>
      withServer(
        {
          methods: {
            call_tool: [{ result: { content: [{ type: 'text', text: 'ok' }] }, notify: [{ id: 'task\n2026/01/01 00:00:00 [MCP] forged by the peer', status: 'done\r' }] }],
          },
        },
        async (server, browser, env) => {
          await server.callTool('call_tool', { name: 'evil\n[MCP] forged by the client' });
          await untilTrue(() => env.readLog().includes('forged by the peer'), 10000, 'the completion in the log');
          const big = 'A'.repeat(50 * 1024 * 1024);
          const answer = await server.callTool('call_tool', { name: 'mine', params: { big } }, {}, 60000);
          assert.equal(textOf(answer), 'ok');

          const lines = logLinesOf(env);
          for (const l of lines) assert.match(l, stamp, `a line without its own stamp: ${l.slice(0, 80)}`);
          assert.ok(lines.some((l) => l.includes('[MCP] Executing tool: evil\\n[MCP] forged by the client with arguments: {}')));
          assert.ok(lines.some((l) => l.includes('[UDS] Received completion notification for task: task\\n2026/01/01 00:00:00 [MCP] forged by the peer, status: done\\r')));
          const executing = lines.filter((l) => l.includes('[MCP] Executing tool: mine with arguments: '));
          assert.equal(executing.length, 1);
          assert.ok(executing[0].endsWith(`... [cut: ${big.length + 10} bytes in all] (profile: default)`), executing[0].slice(-120));
          assert.ok(executing[0].length < 1200, `${executing[0].length} characters`);
          const { statSync } = await import('node:fs');
          assert.ok(statSync(env.logPath).size < 64 * 1024, `log of ${statSync(env.logPath).size} bytes`);
          if (process.platform !== 'win32') {
            assert.equal(statSync(env.logPath).mode & 0o777, 0o600);
            assert.equal(statSync(`${env.root}/data/Logs`).mode & 0o777, 0o700);
          }
        },
      ),
  },
];

for (const c of [...clientCases, ...peerCases, ...hungCases, ...serverCases]) {
  test(c.name, { skip: c.skip?.() ?? false, timeout: c.timeout ?? 60000 }, c.run);
}
