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
    run: async () => {
      const env = makeEnv();
      peerFs.chmodSync(env.root, 0o711);
      const shared = peerPath.join(env.root, 'shared');
      peerFs.mkdirSync(shared);
      peerFs.chmodSync(shared, 0o1777);
      env.env.XDG_RUNTIME_DIR = shared;
      const socketPath = peerPath.join(shared, 'quillet-browser.sock');
      const recordPath = peerPath.join(shared, 'record');
      const marker = peerPath.join(env.root, 'started');
      plantMarkerProgram(peerPath.join(peerPath.dirname(env.binary), 'quillet-browser'), marker);
      const listener = await startForeignListener(socketPath, recordPath);
      const server = new Server(env);
      try {
        await server.initialize();
        for (const round of [1, 2]) {
          // The default wait of the harness is far below the launcher's 58 s.
          assert.match(
            await listTools(server),
            new RegExp(`failed to connect: listener at ${socketPath.replace(/[.]/g, '\\.')} runs as another user: (nobody \\()?uid 65534\\)?, not (root \\()?uid 0\\)?`),
            `round ${round}`,
          );
        }
        const record = () => peerFs.readFileSync(recordPath, 'utf8').split('\n').filter(Boolean);
        const deadline = Date.now() + 5000;
        while (record().filter((l) => l === 'connection').length !== record().filter((l) => l.startsWith('closed')).length) {
          assert.ok(Date.now() < deadline, 'the refused connections were never closed');
          await new Promise((r) => setTimeout(r, 20));
        }
        assert.ok(record().includes('connection'));
        assert.deepEqual(record().filter((l) => l.startsWith('closed')).map((l) => l.slice(7)).filter((n) => n !== '0'), []);
        assert.equal(peerFs.existsSync(marker), false, 'the application beside pagewright was started');
        const log = env.readLog();
        assert.equal(log.match(/\[UDS\] Refusing to connect: listener at /g)?.length, 2);
        assert.doesNotMatch(log, /\[Launcher\]|Socket not found|Dialing socket/);
      } finally {
        await server.close();
        listener.kill();
        env.cleanup();
      }
    },
  },
  {
    // ProgramFiles=rel names a folder below wherever pagewright was started.
    name: 'a candidate rooted in a relative variable is skipped, not looked up from the working folder',
    skip: () => process.platform === 'win32',
    run: async () => {
      const env = makeEnv();
      const work = peerPath.join(env.root, 'work');
      const marker = peerPath.join(env.root, 'started');
      plantMarkerProgram(peerPath.join(work, 'rel', 'Quillet Browser', 'quillet-browser'), marker);
      env.env.ProgramFiles = 'rel';
      const before = process.cwd();
      process.chdir(work);
      let server;
      try {
        server = new Server(env);
      } finally {
        process.chdir(before);
      }
      try {
        await server.initialize();
        const text = await listTools(server);
        assert.match(text, /Electron executable not found\. Searched in: \[/);
        assert.doesNotMatch(text, /rel\/Quillet Browser/);
        assert.equal(peerFs.existsSync(marker), false, 'the planted program was started');
        const log = env.readLog();
        for (const folder of ['Quillet Browser', 'quillet-browser']) {
          assert.ok(
            log.includes(`[Launcher] Skipping Electron candidate rel/${folder}/quillet-browser: ProgramFiles is not an absolute path`),
            log,
          );
        }
      } finally {
        await server.close();
        env.cleanup();
      }
    },
  },
  {
    // pagewright installed in a folder inside a world-writable one: another
    // user put quillet-browser one level up, where the launcher looks second.
    name: 'a program planted one level up in a world-writable folder is not started, and the log says why',
    skip: () => process.platform === 'win32',
    run: async () => {
      const env = makeEnv();
      const world = peerPath.join(env.root, 'world');
      peerFs.mkdirSync(peerPath.join(world, 'app'), { recursive: true });
      peerFs.chmodSync(world, 0o1777);
      const binary = peerPath.join(world, 'app', 'pagewright');
      peerFs.copyFileSync(env.binary, binary);
      peerFs.chmodSync(binary, 0o755);
      const planted = peerPath.join(world, 'quillet-browser');
      const marker = peerPath.join(env.root, 'started');
      plantMarkerProgram(planted, marker);
      // As root the planted file also belongs to the other user, as it would;
      // the folder, checked first, is reason enough either way.
      if (process.getuid() === 0) peerFs.chownSync(planted, 65534, 65534);
      const server = new Server({ ...env, binary });
      try {
        await server.initialize();
        const text = await listTools(server);
        assert.match(text, /Electron executable not found\. Searched in: \[/);
        assert.ok(text.includes(planted), text);
        assert.equal(peerFs.existsSync(marker), false, 'the planted program was started');
        const why = `folder ${world} is writable by group or others (mode 1777)`;
        assert.ok(env.readLog().includes(`[Launcher] Skipping Electron candidate ${planted}: ${why}`), env.readLog());
      } finally {
        await server.close();
        env.cleanup();
      }
    },
  },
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
