// Test harness: runs the real pagewright binary over its standard streams in
// a throw-away environment, and the fake browser application on the real
// socket of that environment.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.PAGEWRIGHT_BUILD_DIR ?? join(here, '..', '..', 'build'));
export const serverBinary = join(buildDir, 'pagewright');
export const fakeBrowserBinary = join(buildDir, 'tests', 'unit', 'bin', 'fake_browser');

// A fresh folder with the variables that point the server (and the fake
// browser application) into it. The server runs from a copy of the binary
// inside the folder, so that the launcher finds no browser application
// beside it unless a test puts one there.
export function makeEnv() {
  const root = mkdtempSync(join(tmpdir(), 'pw-e2e-'));
  const binDir = join(root, 'app', 'bin');
  // Writable by nobody else whatever the umask: the launcher starts nothing
  // from a folder that others may write.
  mkdirSync(binDir, { recursive: true, mode: 0o755 });
  const binary = join(binDir, 'pagewright');
  copyFileSync(serverBinary, binary);
  chmodSync(binary, 0o755);
  const env = { ...process.env };
  for (const name of ['LOCALAPPDATA', 'ProgramFiles', 'ProgramFiles(x86)', 'USERPROFILE', 'XDG_CONFIG_HOME']) delete env[name];
  Object.assign(env, {
    USER_DATA_DIR: join(root, 'data'),
    APPDATA: join(root, 'appdata'),
    HOME: join(root, 'home'),
    XDG_RUNTIME_DIR: root,
  });
  return {
    root,
    binary,
    env,
    logPath: join(root, 'data', 'Logs', 'mcp.log'),
    readLog: () => (existsSync(join(root, 'data', 'Logs', 'mcp.log')) ? readFileSync(join(root, 'data', 'Logs', 'mcp.log'), 'utf8') : ''),
    // Retried: a helper of the runtime (Wine's menu builder, for one) may
    // still be writing below the home folder when the server has exited.
    cleanup: () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  };
}

// Starts the fake browser application with a script; `requests()` returns
// what it received so far, one parsed request each.
export async function startFakeBrowser(environment, script = {}) {
  const scriptPath = join(environment.root, `fake-script-${Date.now()}-${Math.random()}.json`);
  const recordPath = join(environment.root, `fake-record-${Date.now()}-${Math.random()}.jsonl`);
  writeFileSync(scriptPath, JSON.stringify(script));
  const child = spawn(fakeBrowserBinary, ['--script', scriptPath, '--record', recordPath], {
    env: environment.env,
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
  return {
    requests: () =>
      existsSync(recordPath)
        ? readFileSync(recordPath, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
        : [],
    stop: async () => {
      if (child.exitCode === null) {
        child.kill();
        await once(child, 'exit');
      }
    },
  };
}

// The server over its standard streams, speaking raw JSON-RPC lines.
export class Server {
  constructor(environment, args = []) {
    this.child = spawn(environment.binary, args, { env: environment.env, stdio: ['pipe', 'pipe', 'pipe'] });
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

  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}

// The text of a tool result's single text item.
export function textOf(response) {
  if (!response.result) throw new Error(`not a result: ${JSON.stringify(response)}`);
  return response.result.content[0].text;
}

// Runs `body(server, browser, env)` with a server and a fake browser
// application that follows `script`, and cleans up whatever happens.
export async function withFakeBrowser(script, body) {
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

// Polls `check` until it gives a truthy value, which it returns.
export async function waitFor(check, what, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
