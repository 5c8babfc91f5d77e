// The tool sandbox as a hostile tool meets it: each case reproduces a way out
// that tools once had, against a running application.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { describe, test } from 'node:test';
import { PipeClient, keyFor } from './support/pipe-client.mjs';
import { processesNaming } from './support/processes.mjs';
import { deviceIdOf, freshHome, startStandin, waitFor } from './support/standin.mjs';
import { setUpSuite } from './support/suite.mjs';
import { simpleTool, toolModule } from './support/tools.mjs';
import { nodeFeatures } from '../src/node-features.mjs';
import { WITHOUT_PERMISSION_MODEL } from '../src/sandbox/bwrap.mjs';

const PROFILE = 'default';

function logText(home) {
  return fs.readFileSync(path.join(home.appFolder, 'Logs', 'quillet-browser.log'), 'utf8');
}

// Each case runs with Node's permission model in the tool processes, and
// without it, where the sandbox holds alone. On a Node.js that has no
// permission model (Debian 12's 18) the first pass cannot run, and the second
// is the stand-in as it runs there, not told to leave the model out.
const hasPermissionModel = Boolean(nodeFeatures.permissionFlag);
const passes = [
  {
    title: 'the tool sandbox',
    skip:
      !hasPermissionModel &&
      `Node.js ${process.version} has no permission model; the pass without it proves the sandbox here`,
    env: {},
    holds: /\[Tools\] tool processes run in a bubblewrap sandbox under Node's permission model/,
  },
  {
    title: 'the tool sandbox without the permission model',
    skip: false,
    env: hasPermissionModel ? { [WITHOUT_PERMISSION_MODEL]: '1' } : {},
    holds: hasPermissionModel
      ? /\[Tools\] tool processes run in a bubblewrap sandbox without Node's permission model/
      : /\[Tools\] tool processes run in a bubblewrap sandbox \(this Node.js has no permission model\)/,
  },
];
const firstPass = passes.find((pass) => !pass.skip);

for (const pass of passes)
  describe(pass.title, { skip: pass.skip }, () => {
    let home;
    let app;
    let client;
    let hits = 0;
    let base;
    setUpSuite(async (onEnd) => {
      const server = http.createServer((req, res) => {
        hits++;
        res.end('reached');
      });
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      onEnd(() => {
        server.closeAllConnections();
        server.close();
      });
      base = `http://127.0.0.1:${server.address().port}`;
      home = freshHome();
      Object.assign(home.env, pass.env);
      app = await startStandin(home);
      onEnd(() => app.stop());
      client = await PipeClient.connect(home.socket, keyFor(deviceIdOf(home)));
      onEnd(() => client.close());
      // Said just after the line that startStandin waits for.
      await waitFor(() => /\[Tools\] /.test(logText(home)), 'the line on what holds tool processes');
      assert.match(logText(home), pass.holds);
    });

    // What does not depend on the permission model runs in the first pass that runs.
    const once = pass === firstPass ? test : () => {};
    const install = (content) => client.call('install_tool', { content, profileId: PROFILE });
    const call = (name, params = {}) =>
      client.call('call_tool', { id: crypto.randomUUID(), profileId: PROFILE, name, params });
    const evaluate = (content, params = {}) =>
      client.call('eval_tool_script', { type: 'javascript', content, profileId: PROFILE, params });
    const textOf = (output) => output.content.map((item) => item.text).join('');

    test('no way out reaches a local server, at install or in a run, without networkEnabled or outside domainsAllowed', async () => {
      // Top-level code runs while the module is inspected at install.
      await assert.rejects(
        install(`await fetch(${JSON.stringify(base)});\n${simpleTool('top_fetch')}`),
        /the module cannot be loaded: failed: TypeError: fetch blocked: network access is disabled/,
      );
      // Every route a tool could take past fetch; each must fail.
      const probe = `
      const tries = {
        fetch: () => fetch(params.base),
        dispatcher: () => new Promise((resolve, reject) => {
          globalThis[Symbol.for('undici.globalDispatcher.1')].dispatch(
            { origin: params.base, path: '/', method: 'GET' },
            { onConnect() {}, onHeaders() { return true; }, onData() { return true; }, onComplete: resolve, onError: reject },
          );
        }),
        upgrade: () => globalThis[Symbol.for('undici.globalDispatcher.1')].dispatch({ origin: 'http://example.invalid', path: '/', method: 'GET', upgrade: 'websocket' }, {}),
        stdoutSocket: () => new process.stdout.constructor().connect(Number(new URL(params.base).port), '127.0.0.1'),
        consoleSocket: () => new console._stdout.constructor().connect(Number(new URL(params.base).port), '127.0.0.1'),
        send: () => process.send({ kind: 'started' }),
        channel: () => process.channel.ref(),
        builtins: () => process.getBuiltinModule('node:net'),
        binding: () => process.binding('tcp_wrap'),
        handles: () => process._getActiveHandles()[0].constructor,
        kill: () => process.kill(process.pid, 0),
        debug: () => process._debugProcess(process.pid),
        webSocket: () => new WebSocket(params.base.replace('http', 'ws')),
      };
      const outcome = {};
      for (const [route, attempt] of Object.entries(tries)) {
        try {
          await attempt();
          outcome[route] = 'open';
        } catch (err) {
          outcome[route] = 'closed';
        }
      }
      return outcome;`;
      for (const network of [{}, { networkEnabled: true, domainsAllowed: ['example.invalid'] }]) {
        const outcome = await evaluate(toolModule({ type: 'javascript', ...network }, probe), { base });
        const open = Object.entries(outcome.structuredContent).filter(([, state]) => state !== 'closed');
        assert.deepEqual(open, [], JSON.stringify(network));
      }
      assert.equal(hits, 0);
      // The same tool with the server's host allowed does reach it.
      const allowed = toolModule(
        { type: 'javascript', networkEnabled: true, domainsAllowed: ['127.0.0.1'] },
        'return (await fetch(params.base)).text();',
      );
      assert.equal(textOf(await evaluate(allowed, { base })), 'reached');
      assert.equal(hits, 1);
    });

    test('tools import the allowed built-in modules and the sandbox module, and nothing else', async () => {
      const refused = [
        '_http_client',
        '_tls_wrap',
        'node:_http_agent',
        'node:net',
        'net',
        'node:http',
        'tls',
        'node:dns',
        'node:dgram',
        'fs',
        'node:fs/promises',
        'node:child_process',
        'node:worker_threads',
        'node:module',
        'node:vm',
        'node:process',
        'node:os',
        'node:async_hooks',
        'node:diagnostics_channel',
        'node:inspector',
        'node:console',
        'node:v8',
        'node:test',
      ];
      const allowed = [
        'node:crypto',
        'util',
        'node:path',
        'zlib',
        'node:stream/web',
        'buffer',
        'events',
        'url',
        '@quillet/browser',
      ];
      const script = toolModule(
        { type: 'javascript' },
        `
      const sandbox = import.meta.resolve('@quillet/sandbox');
      // The stand-in's own child modules, also with an escaped address.
      const own = [new URL('./channel.mjs', sandbox).href, new URL('./%63hannel.mjs', sandbox).href, new URL('./run-child.mjs', sandbox).href];
      const outcome = {};
      for (const name of [...params.names, ...own]) {
        try {
          await import(name);
          outcome[name.split('/').pop()] = 'loaded';
        } catch (err) {
          outcome[name.split('/').pop()] = /is not available to tools/.test(err.message) ? 'refused' : err.message;
        }
      }
      return outcome;`,
      );
      const outcome = (await evaluate(script, { names: [...refused, ...allowed] })).structuredContent;
      const expected = Object.fromEntries([
        ...refused.map((name) => [name.split('/').pop(), 'refused']),
        ...allowed.map((name) => [name.split('/').pop(), 'loaded']),
        ['channel.mjs', 'refused'],
        ['%63hannel.mjs', 'refused'],
        ['run-child.mjs', 'refused'],
      ]);
      assert.deepEqual(outcome, expected);
    });

    once(
      'the deadline is fixed when the job is handed over: a fake "started" message or a module stuck at install changes nothing',
      async () => {
        await install(
          simpleTool(
            'restarter',
            { defaultTimeout: 1000 },
            `
      for (const route of [() => process.send({ kind: 'started' }), () => process.channel, () => process._send]) {
        try { route(); } catch {}
      }
      await new Promise(() => setInterval(() => { try { process.send({ kind: 'started' }); } catch {} }, 100));`,
          ),
        );
        // The worst case: the process's start (15 s at most, before any tool code
        // loads), then the tool's own time and 2 s to load the module. A tool that
        // could restart its clock would never end.
        const worstCase = (timeoutMs) => 15_000 + timeoutMs + 2000;
        let started = Date.now();
        await assert.rejects(call('restarter'), /tool restarter timed out after 1000 ms/);
        assert.ok(Date.now() - started < worstCase(1000), `ended after ${Date.now() - started} ms`);
        started = Date.now();
        await assert.rejects(
          install(`await new Promise(() => {});\n${simpleTool('stuck')}`),
          /the module cannot be loaded: timed out after 10000 ms/,
        );
        assert.ok(Date.now() - started < worstCase(10_000), `ended after ${Date.now() - started} ms`);
      },
    );

    once('a 300 MB answer is refused with a clear error; a 48 MiB argument reaches the tool', async () => {
      await install(simpleTool('big_answer', { maxMemoryMB: 2048 }, 'return "x".repeat(300_000_000);'));
      await assert.rejects(
        call('big_answer'),
        /tool big_answer failed: the answer of main is too large: 300000039 bytes of JSON, the limit is 67108864/,
      );
      await install(simpleTool('big_argument', { maxMemoryMB: 1024 }, 'return String(params.blob.length);'));
      // Sealed, this frame was above the former limit of 64 MiB, which dropped the connection.
      assert.equal(
        textOf(await call('big_argument', { blob: 'y'.repeat(48 * 1024 * 1024) })),
        String(48 * 1024 * 1024),
      );
    });

    test('no trick hands a tool the real process: replaced prototype methods and warnings see only what the tool was given', async () => {
      // Each trick replaces something that the real process, its streams or the
      // child code might call, then makes them call it; a real process would
      // carry getBuiltinModule and send.
      const probe = `
      const isReal = (value) => value !== null && typeof value === 'object' && (typeof value.getBuiltinModule === 'function' || typeof value.send === 'function' || typeof value.reallyExit === 'function' || typeof value._handle === 'object');
      const tricks = {
        emitterEmit: async () => {
          const { EventEmitter } = await import('node:events');
          let seen;
          try { EventEmitter.prototype.emit = function (...args) { seen = this; return false; }; } catch {}
          process.emitWarning('probe');
          await new Promise((resolve) => setTimeout(resolve, 50));
          return seen;
        },
        emitterOn: async () => {
          const { EventEmitter } = await import('node:events');
          let seen;
          try { EventEmitter.prototype.on = function () { seen = this; return this; }; } catch {}
          await new Promise((resolve) => setTimeout(resolve, 20));
          return seen;
        },
        functionApply: async () => {
          let seen;
          const real = Function.prototype.apply;
          try { Function.prototype.apply = function (self, args) { seen = self; return Reflect.apply(this, self, args ?? []); }; } catch {}
          process.cwd();
          process.memoryUsage();
          console.log('through the console');
          return seen;
        },
        functionCall: async () => {
          let seen;
          try { Function.prototype.call = function (self, ...args) { seen = self; return Reflect.apply(this, self, args); }; } catch {}
          process.nextTick(() => {});
          console.error('through the console');
          return seen;
        },
        streamWrite: async () => {
          const { Writable, Duplex } = await import('node:stream');
          let seen;
          for (const proto of [Writable.prototype, Duplex.prototype]) {
            try { proto.write = function () { seen = this; return true; }; } catch {}
          }
          console.log('written');
          process.stdout.write('written\\n');
          await this.call('nothing_such').catch(() => {});
          return seen;
        },
        emitterOwn: async () => {
          // A tool's own emitter still takes methods of its own.
          const { EventEmitter } = await import('node:events');
          const own = new EventEmitter();
          own.emit = () => 'own';
          return own.emit() === 'own' ? undefined : 'lost';
        },
      };
      const outcome = {};
      for (const [name, trick] of Object.entries(tricks)) {
        try {
          const seen = await trick();
          outcome[name] = seen === 'lost' ? 'own method lost' : isReal(seen) ? 'real process or stream reached' : 'held';
        } catch (err) {
          outcome[name] = 'held';
        }
      }
      return outcome;`;
      const outcome = await evaluate(toolModule({ type: 'javascript' }, probe));
      const reached = Object.entries(outcome.structuredContent).filter(([, state]) => state !== 'held');
      assert.deepEqual(reached, []);
    });

    test('the whole sandbox ends at the answer and at the deadline: nothing runs on, and this.call after the answer is refused', async () => {
      await install(simpleTool('marker', {}, 'return "marker ran";'));
      // It answers at once and leaves timers behind that call another tool.
      await install(
        simpleTool(
          'lingerer',
          {},
          `
      const folder = new URL('.', import.meta.url).pathname;
      const call = this.call;
      setInterval(() => { call('marker').catch(() => {}); }, 20);
      setTimeout(() => call('marker').catch(() => {}), 0);
      return folder;`,
        ),
      );
      await install(
        simpleTool(
          'sleeper',
          { defaultTimeout: 1000 },
          `
      setTimeout(() => {}, 1);
      params.folder ??= new URL('.', import.meta.url).pathname;
      process.stdout.write('folder ' + params.folder + '\\n');
      await new Promise(() => {});`,
        ),
      );
      const folder = textOf(await call('lingerer'));
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.deepEqual(processesNaming(folder), [], 'no process of the run is left after its answer');
      assert.doesNotMatch(logText(home), /Starting tool marker/, 'this.call after the answer started nothing');

      await assert.rejects(call('sleeper'), /tool sleeper timed out after 1000 ms/);
      const sleeperFolder = /tool sleeper printed: folder (\S+)/.exec(logText(home))[1];
      await waitFor(
        () => processesNaming(sleeperFolder).length === 0,
        'no process of the run left after its deadline',
        2000,
      );
    });

    once('a tool module above 1 MiB is refused at install and evaluation with the limit', async () => {
      const big = simpleTool('big_module', {}, `return ${JSON.stringify('m'.repeat(1024 * 1024))};`);
      await assert.rejects(install(big), /the tool module is \d+ bytes, above the limit of 1048576 bytes/);
      await assert.rejects(evaluate(big), /the tool module is \d+ bytes, above the limit of 1048576 bytes/);
      await assert.rejects(client.call('get_tool_info', { name: 'big_module', profileId: PROFILE }), /not found/);
    });

    test('a run that takes memory beyond its heap, off the heap, is stopped by the memory limit, which the error names', async () => {
      const hog = toolModule(
        { type: 'javascript', maxMemoryMB: 64 },
        `
      const held = [];
      for (;;) held.push(Buffer.alloc(32 * 1024 * 1024, 1));`,
      );
      // Whichever holds first: the process's own data limit, or the watch over the sandbox's resident memory.
      await assert.rejects(
        evaluate(hog),
        /(failed: RangeError: Array buffer allocation failed \(stopped by|was stopped by) the memory limit of a tool process \(320 MB/,
      );
    });

    once("a flood on a tool's standard output adds a bounded number of log lines", async () => {
      await install(
        simpleTool(
          'flood',
          {},
          'for (let i = 0; i < 20000; i++) console.log(`line ${i}`); process.stdout.write("x".repeat(100000)); return "ok";',
        ),
      );
      assert.equal(textOf(await call('flood')), 'ok');
      const lines = logText(home)
        .split('\n')
        .filter((line) => line.includes('[Tool] tool flood printed:'));
      assert.equal(lines.length, 101);
      assert.match(lines.at(0), /printed: line 0$/);
      assert.match(lines.at(-1), /more output not logged/);
    });
  });

describe('another user listening on the socket', () => {
  const NOBODY = 65534;
  test(
    'is not taken for a running instance: its socket is replaced',
    { skip: process.getuid?.() !== 0 && 'needs root to start a listener as another user' },
    async (t) => {
      const home = freshHome();
      fs.chmodSync(home.root, 0o755);
      fs.chownSync(home.env.XDG_RUNTIME_DIR, NOBODY, NOBODY);
      const foreign = spawn(
        process.execPath,
        ['-e', `require('node:net').createServer().listen(${JSON.stringify(home.socket)}, () => console.log('up'))`],
        { uid: NOBODY, gid: NOBODY, stdio: ['ignore', 'pipe', 'inherit'] },
      );
      t.after(() => foreign.kill());
      await new Promise((resolve, reject) => {
        foreign.stdout.once('data', resolve);
        foreign.once('exit', (code) => reject(new Error(`the foreign listener ended (${code})`)));
      });
      assert.equal(fs.statSync(home.socket).uid, NOBODY);
      const app = await startStandin(home);
      t.after(() => app.stop());
      assert.equal(app.child.exitCode, null);
      assert.equal(fs.statSync(home.socket).uid, process.getuid());
      assert.match(logText(home), /belongs to user 65534, not to this user \(0\); replacing it/);
      const client = await PipeClient.connect(home.socket, keyFor(deviceIdOf(home)));
      assert.deepEqual(await client.call('list_more_tools', { profileId: PROFILE }), { scripts: [] });
      client.close();
    },
  );
});
