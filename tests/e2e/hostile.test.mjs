// Hostile and hung peers, planted programs and what real clients send: each
// case is a reproduction of a fault that a user or a local attacker could
// hit, run against the real binary. One table, one row per case.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { waitUntil } from './support/poll.mjs';
import { textOf } from './support/result-text.mjs';
import { residentKiB, withFakeBrowser } from './support/server.mjs';

// ---- What clients send ------------------------------------------------------

const clientCases = [
  {
    // Node's and Python's JSON writers send a lone surrogate as its escape.
    name: 'a lone surrogate escape from the client is read as U+FFFD, answered at once, and the session lives on',
    run: () =>
      withFakeBrowser({ methods: { call_tool: [{ result: { content: [{ type: 'text', text: 'done' }] } }] } }, async ({ browser, server }) => {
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
      }),
  },
  {
    name: "a lone surrogate escape in the browser application's answer reaches the client at once as U+FFFD",
    run: () =>
      withFakeBrowser({
        methods: { call_tool: [{ resultText: '{"content":[{"type":"text","text":"a\\ud800b\\uDC00c\\ud83d\\ude00"}],"note":"\\udbff"}' }] },
      }, async ({ home, server }) => {
        const answer = await server.callTool('call_tool', { name: 'lonely' }, {}, 5000);
        assert.equal(textOf(answer), 'a\ufffdb\ufffdc\u{1f600}');
        assert.doesNotMatch(home.readLog(), /Failed to parse message/);
        assert.deepEqual((await server.request('ping', undefined, 5000)).result, {});
      }),
  },
];

// ---- Who is on the other end of the pipe, and what the launcher starts -----

// Namespace imports keep this section's names apart from the other tables'.
import * as peerFs from 'node:fs';
import * as peerPath from 'node:path';
import * as peerChild from 'node:child_process';

const asRoot = () => process.platform === 'win32' || process.getuid() !== 0;

// A program that, if started, leaves a marker file and exits.
function plantMarkerProgram(path, marker) {
  peerFs.mkdirSync(peerPath.dirname(path), { recursive: true });
  peerFs.writeFileSync(path, `#!/bin/sh\necho started > '${marker}'\n`);
  peerFs.chmodSync(path, 0o755);
}

// A listener run as another user (nobody) that records each connection and
// how many bytes arrived on it before it closed.
async function startForeignListener(socketPath, recordPath) {
  const code = `
    const [socketPath, recordPath] = process.argv.slice(1);
    const fs = require('node:fs');
    require('node:net').createServer((s) => {
      fs.appendFileSync(recordPath, 'connection\\n');
      let bytes = 0;
      s.on('data', (chunk) => (bytes += chunk.length));
      s.on('close', () => fs.appendFileSync(recordPath, 'closed ' + bytes + '\\n'));
    }).listen(socketPath, () => console.log('listening'));`;
  const child = peerChild.spawn(process.execPath, ['-e', code, socketPath, recordPath], {
    uid: 65534,
    gid: 65534,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => String(chunk).includes('listening') && resolve());
    child.on('exit', (code) => reject(new Error(`foreign listener exited with ${code}`)));
  });
  return child;
}

// The tool call that needs the browser application, and its error text.
async function listTools(server) {
  const answer = await server.callTool('list_more_tools', {});
  assert.equal(answer.result.isError, true, JSON.stringify(answer));
  return textOf(answer);
}

const peerCases = [
  {
    // Another local user made the socket in a shared runtime folder. The
    // call fails at once naming the socket and its user; nothing is started
    // (an application beside pagewright would leave a marker) and not one
    // byte reaches that listener.
    name: 'a listener of another user is refused before any byte, and nothing is started',
    skip: () => asRoot() && 'needs root, to run a listener as another user',
    run: () =>
      withFakeBrowser(null, async ({ home, startServer, defer }) => {
        peerFs.chmodSync(home.root, 0o711);
        const shared = peerPath.join(home.root, 'shared');
        peerFs.mkdirSync(shared);
        peerFs.chmodSync(shared, 0o1777);
        home.env.XDG_RUNTIME_DIR = shared;
        const socketPath = peerPath.join(shared, 'quillet-browser.sock');
        const recordPath = peerPath.join(shared, 'record');
        const marker = peerPath.join(home.root, 'started');
        plantMarkerProgram(peerPath.join(peerPath.dirname(home.binary), 'quillet-browser'), marker);
        const listener = await startForeignListener(socketPath, recordPath);
        defer(() => listener.kill());
        const server = startServer();
        await server.initialize();
        for (const round of [1, 2]) {
          // The default wait of the harness is far below the launcher's 58 s.
          assert.match(
            await listTools(server),
            new RegExp(`failed to connect: listener at ${socketPath.replace(/[.]/g, '\\.')} runs as another user: (nobody \\()?uid 65534\\)?, not (root \\()?uid 0\\)?`),
            `round ${round}`,
          );
        }
        // The listener writes its record as its callbacks run, maybe after the answers came.
        const record = () =>
          peerFs.existsSync(recordPath) ? peerFs.readFileSync(recordPath, 'utf8').split('\n').filter(Boolean) : [];
        const opened = () => record().filter((l) => l === 'connection').length;
        const closed = () => record().filter((l) => l.startsWith('closed')).length;
        await waitUntil(() => opened() > 0 && opened() === closed(), 'the refused connections to be closed', 5000);
        assert.ok(record().includes('connection'));
        assert.deepEqual(record().filter((l) => l.startsWith('closed')).map((l) => l.slice(7)).filter((n) => n !== '0'), []);
        assert.equal(peerFs.existsSync(marker), false, 'the application beside pagewright was started');
        const log = home.readLog();
        assert.equal(log.match(/\[UDS\] Refusing to connect: listener at /g)?.length, 2);
        assert.doesNotMatch(log, /\[Launcher\]|Socket not found|Dialing socket/);
      }, { server: false }),
  },
  {
    // ProgramFiles=rel names a folder below wherever pagewright was started.
    name: 'a candidate rooted in a relative variable is skipped, not looked up from the working folder',
    skip: () => process.platform === 'win32',
    run: () =>
      withFakeBrowser(null, async ({ home, startServer }) => {
        const work = peerPath.join(home.root, 'work');
        const marker = peerPath.join(home.root, 'started');
        plantMarkerProgram(peerPath.join(work, 'rel', 'Quillet Browser', 'quillet-browser'), marker);
        home.env.ProgramFiles = 'rel';
        const before = process.cwd();
        process.chdir(work);
        let server;
        try {
          server = startServer();
        } finally {
          process.chdir(before);
        }
        await server.initialize();
        const text = await listTools(server);
        assert.match(text, /Electron executable not found\. Searched in: \[/);
        assert.doesNotMatch(text, /rel\/Quillet Browser/);
        assert.equal(peerFs.existsSync(marker), false, 'the planted program was started');
        const log = home.readLog();
        for (const folder of ['Quillet Browser', 'quillet-browser']) {
          assert.ok(
            log.includes(`[Launcher] Skipping Electron candidate rel/${folder}/quillet-browser: ProgramFiles is not an absolute path`),
            log,
          );
        }
      }, { server: false }),
  },
  {
    // pagewright installed in a folder inside a world-writable one: another
    // user put quillet-browser one level up, where the launcher looks second.
    name: 'a program planted one level up in a world-writable folder is not started, and the log says why',
    skip: () => process.platform === 'win32',
    run: () =>
      withFakeBrowser(null, async ({ home, startServer }) => {
        const world = peerPath.join(home.root, 'world');
        peerFs.mkdirSync(peerPath.join(world, 'app'), { recursive: true });
        peerFs.chmodSync(world, 0o1777);
        const binary = peerPath.join(world, 'app', 'pagewright');
        peerFs.copyFileSync(home.binary, binary);
        peerFs.chmodSync(binary, 0o755);
        const planted = peerPath.join(world, 'quillet-browser');
        const marker = peerPath.join(home.root, 'started');
        plantMarkerProgram(planted, marker);
        // As root the planted file also belongs to the other user, as it would;
        // the folder, checked first, is reason enough either way.
        if (process.getuid() === 0) peerFs.chownSync(planted, 65534, 65534);
        const server = startServer([], { binary });
        await server.initialize();
        const text = await listTools(server);
        assert.match(text, /Electron executable not found\. Searched in: \[/);
        assert.ok(text.includes(planted), text);
        assert.equal(peerFs.existsSync(marker), false, 'the planted program was started');
        const why = `folder ${world} is writable by group or others (mode 1777)`;
        assert.ok(home.readLog().includes(`[Launcher] Skipping Electron candidate ${planted}: ${why}`), home.readLog());
      }, { server: false }),
  },
];

// ---- Hung peers and reconnection ------------------------------------------

const residentMiB = (pid) => residentKiB(pid) / 1024;

const toolInfo = { result: { name: 'user_tool', description: 'from a fresh connection' } };

const hungCases = [
  {
    name: 'a peer that accepts and never reads: an 8 MiB install_tool fails by its 30 s limit, ping waits no longer, and the next call reaches a fresh peer',
    timeout: 120000,
    // Connection 2 is the first dial (1 was its presence test).
    run: () => withFakeBrowser({ neverRead: [2], methods: { get_tool_info: [toolInfo] } }, async ({ home, server, browser }) => {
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
      assert.match(home.readLog(), /\[UDS\] Write timed out after \d+ of \d+ bytes, closing the connection/);

      const served = await server.callTool('get_tool_info', { name: 'user_tool' }, {}, 10000);
      assert.match(textOf(served), /from a fresh connection/);
      assert.equal(browser.requests().length, 1);
    }),
  },
  {
    name: 'a peer that announces 256 MiB, sends a little and goes silent: memory stays low, and after 30 s the next call reaches a fresh peer',
    timeout: 120000,
    run: () => withFakeBrowser({ methods: { get_tool_info: [{ stallFrame: { length: 268435456, bytes: 4096 } }, toolInfo] } }, async ({ home, server }) => {
      const pid = server.child.pid;
      const before = residentMiB(pid);
      server.send({ jsonrpc: '2.0', id: 'stalled', method: 'tools/call', params: { name: 'get_tool_info', arguments: { name: 'user_tool' } } });
      let peak = before;
      const sampler = setInterval(() => (peak = Math.max(peak, residentMiB(pid))), 100);
      try {
        const stalled = await server.waitFor((m) => m.id === 'stalled', 45000);
        assert.match(textOf(stalled), /timeout waiting for response to get_tool_info|connection lost while waiting for response to get_tool_info/);
        await waitUntil(() => home.readLog().includes('[UDS] The application stalled inside a frame, closing the connection'), 'the stalled frame to be given up', 10000);
      } finally {
        clearInterval(sampler);
      }
      // 256 MiB were announced; what grew is a small share of it.
      assert.ok(peak - before < 32, `resident grew from ${before.toFixed(1)} to ${peak.toFixed(1)} MiB`);
      const served = await server.callTool('get_tool_info', { name: 'user_tool' }, {}, 10000);
      assert.match(textOf(served), /from a fresh connection/);
      assert.equal((home.readLog().match(/\[UDS\] Connected to Electron successfully/g) ?? []).length, 2);
    }),
  },
  {
    name: 'a peer that closes the connection right after each answer: no call fails on the closed connection, each request arrives once',
    run: () => withFakeBrowser({ methods: { get_tool_info: [{ ...toolInfo, closeAfter: true }] } }, async ({ server, browser }) => {
      const calls = 40;
      const failed = [];
      for (let i = 0; i < calls; i++) {
        const answer = await server.callTool('get_tool_info', { name: 'user_tool' }, {}, 10000);
        if (!/from a fresh connection/.test(textOf(answer))) failed.push({ call: i + 1, text: textOf(answer) });
      }
      await waitUntil(() => browser.requests().length >= calls - failed.length, 'the recorded requests', 5000);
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

// Lines of the server's log.
const logLinesOf = (home) => home.readLog().split('\n').filter(Boolean);
const stamp = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;

const serverCases = [
  {
    name: "a script's isError true reaches the client as an error result, its content unchanged, on every path",
    run: () =>
      withFakeBrowser(
        {
          methods: {
            call_tool: [{ result: { content: [{ type: 'text', text: 'tool failed' }], isError: true, structuredContent: { n: 1 } } }],
            eval_tool_script: [{ result: { content: [{ type: 'text', text: 'script failed' }], isError: true } }],
            get_call_tool_result: [{ result: { taskId: 't1', status: 'completed', output: { content: [{ type: 'text', text: 'task failed' }], isError: true } } }],
          },
        },
        async ({ server }) => {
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
      withFakeBrowser(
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
        async ({ home, server }) => {
          await server.callTool('call_tool', { name: 'mine' });
          await waitUntil(() => home.readLog().includes('for task: big-299,'), 'the large completions', 300000);
          const afterLarge = residentKiB(server.child.pid);
          await server.callTool('call_tool', { name: 'mine' });
          await waitUntil(() => home.readLog().includes('for task: small-24999,'), 'the small completions', 300000);
          const afterFlood = residentKiB(server.child.pid);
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
      withFakeBrowser(
        {
          methods: {
            call_tool: [{ result: { content: [{ type: 'text', text: 'ok' }] }, notify: [{ id: 'task\n2026/01/01 00:00:00 [MCP] forged by the peer', status: 'done\r' }] }],
          },
        },
        async ({ home, server }) => {
          await server.callTool('call_tool', { name: 'evil\n[MCP] forged by the client' });
          await waitUntil(() => home.readLog().includes('forged by the peer'), 'the completion in the log', 10000);
          const big = 'A'.repeat(50 * 1024 * 1024);
          const answer = await server.callTool('call_tool', { name: 'mine', params: { big } }, {}, 60000);
          assert.equal(textOf(answer), 'ok');

          const lines = logLinesOf(home);
          for (const l of lines) assert.match(l, stamp, `a line without its own stamp: ${l.slice(0, 80)}`);
          assert.ok(lines.some((l) => l.includes('[MCP] Executing tool: evil\\n[MCP] forged by the client with arguments: {}')));
          assert.ok(lines.some((l) => l.includes('[UDS] Received completion notification for task: task\\n2026/01/01 00:00:00 [MCP] forged by the peer, status: done\\r')));
          const executing = lines.filter((l) => l.includes('[MCP] Executing tool: mine with arguments: '));
          assert.equal(executing.length, 1);
          assert.ok(executing[0].endsWith(`... [cut: ${big.length + 10} bytes in all] (profile: default)`), executing[0].slice(-120));
          assert.ok(executing[0].length < 1200, `${executing[0].length} characters`);
          assert.ok(statSync(home.logPath).size < 64 * 1024, `log of ${statSync(home.logPath).size} bytes`);
          if (process.platform !== 'win32') {
            assert.equal(statSync(home.logPath).mode & 0o777, 0o600);
            assert.equal(statSync(`${home.root}/data/Logs`).mode & 0o777, 0o700);
          }
        },
      ),
  },
];

for (const c of [...clientCases, ...peerCases, ...hungCases, ...serverCases]) {
  test(c.name, { skip: c.skip?.() ?? false, timeout: c.timeout ?? 60000 }, c.run);
}
