// pagewright over its standard streams against the fake browser application
// (tests/fake_browser) on the real pipe of a fresh home. withFakeBrowser is
// the set-up every such test shares; Server and startFakeBrowser are its
// parts, for the tests that drive them by hand.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fakeBrowserBinary, freshHome } from './home.mjs';

// Runs `body({ home, browser, server, startFakeBrowser, startServer, defer })`
// in a fresh home: the fake browser application following `script` on its
// pipe (none when `script` is null) and pagewright started with `args` and
// initialized. `server: false` starts no pagewright, `initialize: false`
// leaves the session uninitialized. The functions in the argument start more
// in the same home, or add a clean-up step; everything is stopped, newest
// first, and the home removed, whatever happens.
export async function withFakeBrowser(script, body, { server = true, args = [], initialize = true } = {}) {
  const home = freshHome();
  const cleanups = [];
  const defer = (step) => cleanups.push(step);
  const scope = {
    home,
    defer,
    startFakeBrowser: async (appScript, options) => {
      const browser = await startFakeBrowser(home, appScript, options);
      defer(() => browser.stop());
      return browser;
    },
    startServer: (serverArgs = [], options) => {
      const started = new Server(home, serverArgs, options);
      defer(() => started.stop());
      return started;
    },
  };
  try {
    const browser = script === null ? undefined : await scope.startFakeBrowser(script);
    const started = server ? scope.startServer(args) : undefined;
    if (started && initialize) await started.initialize();
    return await body({ ...scope, browser, server: started });
  } finally {
    for (const step of cleanups.reverse()) await step();
    home.cleanup();
  }
}

// Starts the fake browser application with a script; `requests()` returns
// what it received so far, one parsed request each (none with `record:
// false`, which spares a benchmark the writing). `stop()` may be called more
// than once.
export async function startFakeBrowser(home, script = {}, { binary = fakeBrowserBinary, record = true } = {}) {
  const unique = `${Date.now()}-${Math.random()}`;
  const scriptPath = join(home.root, `fake-script-${unique}.json`);
  const recordPath = join(home.root, `fake-record-${unique}.jsonl`);
  writeFileSync(scriptPath, JSON.stringify(script));
  const child = spawn(binary, ['--script', scriptPath, ...(record ? ['--record', recordPath] : [])], {
    env: home.env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  await new Promise((resolvePromise, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('ready\n')) resolvePromise();
    });
    child.on('exit', (code) => reject(new Error(`fake browser exited with ${code}`)));
  });
  let stopped;
  return {
    requests: () =>
      existsSync(recordPath)
        ? readFileSync(recordPath, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
        : [],
    stop: () =>
      (stopped ??= (async () => {
        if (child.exitCode === null && child.signalCode === null) {
          child.kill();
          await once(child, 'exit');
        }
      })()),
  };
}

// How long a server that was told to end may take before the clean-up kills
// it: only a test that already failed leaves one that hangs.
const STOP_GRACE_MS = 20_000;

// pagewright over its standard streams, speaking raw JSON-RPC lines. It runs
// `home.binary`, or `binary` when given.
// A process's resident size in KiB, as the kernel counts it now.
export function residentKiB(pid) {
  return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

export class Server {
  constructor(home, args = [], { binary = home.binary } = {}) {
    this.child = spawn(binary, args, { env: home.env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.lines = [];
    this.waiters = [];
    this.stderr = '';
    this.nextId = 1;
    let pending = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      pending += chunk;
      let newline;
      while ((newline = pending.indexOf('\n')) >= 0) {
        this.lines.push(pending.slice(0, newline));
        pending = pending.slice(newline + 1);
      }
      this.wake();
    });
    this.child.stderr.on('data', (chunk) => (this.stderr += chunk));
    // The server may end before it reads everything sent; that is for the test to judge.
    this.child.stdin.on('error', () => {});
    this.exited = new Promise((resolvePromise) => this.child.on('exit', (code, signal) => resolvePromise({ code, signal })));
    this.child.stdout.on('end', () => this.wake());
  }

  wake() {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  sendRaw(text) {
    this.child.stdin.write(text);
  }

  send(message) {
    this.sendRaw(JSON.stringify(message) + '\n');
  }

  // Waits for the first output line (parsed) that satisfies `match`, and
  // removes it from the unread lines.
  async waitFor(match, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const index = this.lines.findIndex((line) => match(JSON.parse(line), line));
      if (index >= 0) return JSON.parse(this.lines.splice(index, 1)[0]);
      if (Date.now() > deadline) throw new Error(`no matching message; unread: ${this.lines.join('\n')}`);
      await new Promise((resolvePromise) => {
        this.waiters.push(resolvePromise);
        setTimeout(resolvePromise, 50);
      });
    }
  }

  async request(method, params, timeoutMs) {
    const id = this.nextId++;
    this.send(params === undefined ? { jsonrpc: '2.0', id, method } : { jsonrpc: '2.0', id, method, params });
    return this.waitFor((m) => m.id === id, timeoutMs);
  }

  async initialize(protocolVersion = '2025-03-26') {
    const answer = await this.request('initialize', { protocolVersion, capabilities: {}, clientInfo: { name: 'e2e', version: '1' } });
    this.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    return answer;
  }

  async callTool(name, args, extra = {}, timeoutMs) {
    const params = { name, ...extra };
    if (args !== undefined) params.arguments = args;
    return this.request('tools/call', params, timeoutMs);
  }

  // Ends standard input, as a client that is done does; resolves to the exit.
  async close() {
    this.child.stdin.end();
    return this.exited;
  }

  // The clean-up's close: a server still running after the grace is killed.
  async stop() {
    const timer = setTimeout(() => this.child.kill('SIGKILL'), STOP_GRACE_MS);
    try {
      await this.close();
    } finally {
      clearTimeout(timer);
    }
  }
}
