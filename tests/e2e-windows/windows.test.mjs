// Checks that only the Windows build can make: pagewright.exe under Wine with
// the real named pipe, the launcher starting a Windows program found through
// LOCALAPPDATA or ProgramFiles, a user folder with letters beyond ASCII, and
// standard output and the log without a carriage return.
//
// Wine sets APPDATA, LOCALAPPDATA and ProgramFiles itself for a program
// started from Linux, so each run goes through a batch file that sets them
// from PW_WIN_* variables, as a Windows parent process would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitUntil } from '../e2e/support/poll.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.PAGEWRIGHT_BUILD_DIR ?? join(here, '..', '..', 'build-windows'));
const serverExe = join(buildDir, 'pagewright.exe');
const fakeBrowserExe = join(buildDir, 'tests', 'unit', 'bin', 'fake_browser.exe');
const pipePath = '\\\\.\\pipe\\quillet-browser';
const userFolder = 'Zoë Ünïcødé';
const fakeDeviceId = '3f2b9c1e-7a44-4d0e-9b1a-5c2d8e6f0a17';

// Linux paths are seen by Windows programs under drive Z:.
const windowsPath = (path) => 'Z:' + path.replaceAll('/', '\\');

// Processes whose command line holds `path` (each test's folder is unique).
// Wine shows a Windows program's command line in Windows form.
function pidsRunning(path) {
  const pattern = `${path}|${windowsPath(path).replaceAll('\\', '\\\\')}`;
  try {
    return execFileSync('pgrep', ['-f', pattern], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function killAll(path) {
  for (const pid of pidsRunning(path)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
}

function makeMachine() {
  const root = mkdtempSync(join(tmpdir(), 'pw-win-'));
  const dirs = {
    root,
    appData: join(root, 'Users', userFolder, 'AppData', 'Roaming'),
    localAppData: join(root, 'Users', userFolder, 'AppData', 'Local'),
    programFiles: join(root, 'Program Files'),
    programFilesX86: join(root, 'Program Files (x86)'),
    app: join(root, 'Tools', 'pagewright'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  copyFileSync(serverExe, join(dirs.app, 'pagewright.exe'));
  const batch = join(root, 'with-env.cmd');
  writeFileSync(
    batch,
    [
      '@echo off',
      'set "APPDATA=%PW_WIN_APPDATA%"',
      'set "LOCALAPPDATA=%PW_WIN_LOCALAPPDATA%"',
      'set "ProgramFiles=%PW_WIN_PROGRAMFILES%"',
      // A 64-bit program's ProgramFiles is made from this one when it starts.
      'set "ProgramW6432=%PW_WIN_PROGRAMFILES%"',
      'set "ProgramFiles(x86)=%PW_WIN_PROGRAMFILES_X86%"',
      '"%PW_WIN_PROGRAM%"',
      '',
    ].join('\r\n'),
  );
  const env = { ...process.env, LANG: 'C.UTF-8' };
  delete env.USER_DATA_DIR;
  Object.assign(env, {
    PW_WIN_APPDATA: windowsPath(dirs.appData),
    PW_WIN_LOCALAPPDATA: windowsPath(dirs.localAppData),
    PW_WIN_PROGRAMFILES: windowsPath(dirs.programFiles),
    PW_WIN_PROGRAMFILES_X86: windowsPath(dirs.programFilesX86),
    PW_WIN_PROGRAM: windowsPath(join(dirs.app, 'pagewright.exe')),
  });
  const logPath = join(dirs.appData, 'Quillet Browser', 'Logs', 'mcp.log');
  return {
    ...dirs,
    env,
    batch,
    logPath,
    readLog: () => (existsSync(logPath) ? readFileSync(logPath, 'utf8') : ''),
    install: (folder) => {
      mkdirSync(folder, { recursive: true });
      copyFileSync(fakeBrowserExe, join(folder, 'quillet-browser.exe'));
      return join(folder, 'quillet-browser.exe');
    },
    cleanup: () => {
      killAll(root);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// pagewright.exe over its standard streams; keeps the raw bytes of its output.
class Server {
  constructor(machine) {
    this.child = spawn('wine', ['cmd', '/c', windowsPath(machine.batch)], { env: machine.env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.raw = Buffer.alloc(0);
    this.nextId = 1;
    this.child.stdout.on('data', (chunk) => (this.raw = Buffer.concat([this.raw, chunk])));
    this.child.stderr.resume();
    this.child.stdin.on('error', () => {});
    this.exited = new Promise((done) => this.child.on('exit', (code) => done(code)));
  }

  messages() {
    return this.raw.toString('utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  async request(method, params, timeoutMs = 60000) {
    const id = this.nextId++;
    this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    return waitUntil(() => this.messages().find((m) => m.id === id), `an answer to ${method}`, timeoutMs);
  }

  async initialize() {
    await this.request('initialize', { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'wine', version: '1' } });
    this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
  }
}

function assertNoCarriageReturn(server, machine) {
  assert.ok(server.raw.length > 0);
  assert.equal(server.raw.indexOf(0x0d), -1, 'no CR on standard output');
  assert.ok(machine.readLog().length > 0, 'the log file is written');
  assert.ok(!machine.readLog().includes('\r'), 'no CR in the log');
}

test('no browser application: the pipe is missing at once and no candidate exists', async () => {
  const machine = makeMachine();
  const server = new Server(machine);
  try {
    await server.initialize();
    const started = Date.now();
    const answer = await server.request('tools/call', { name: 'get_tool_info', arguments: { name: 'x' } });
    const text = JSON.parse(answer.result.content[0].text).error;
    assert.ok(text.includes(`(original error: Electron app not running (socket not found at: ${pipePath}))`), text);
    assert.ok(text.includes('Electron executable not found. Searched in: ['), text);
    const candidate5 = `${windowsPath(machine.localAppData)}\\Programs\\quillet-browser\\quillet-browser.exe`;
    assert.ok(text.includes(candidate5), `the candidates name the user folder as it is: ${text}`);
    // Two presence tests, neither waiting for a busy pipe.
    assert.ok(Date.now() - started < 1900, `answered after ${Date.now() - started} ms`);

    const log = machine.readLog();
    assert.match(log.split('\n')[0], /\[MCP\] Logging to: .*Zoë Ünïcødé\\AppData\\Roaming\\Quillet Browser\\Logs\\mcp\.log$/);
    assertNoCarriageReturn(server, machine);
    server.child.stdin.end();
    assert.equal(await server.exited, 0);
  } finally {
    machine.cleanup();
  }
});

for (const [name, folder] of [
  ['LOCALAPPDATA (candidate 5)', (m) => join(m.localAppData, 'Programs', 'quillet-browser')],
  ['ProgramFiles (candidate 7)', (m) => join(m.programFiles, 'quillet-browser')],
]) {
  test(`the launcher starts the browser application found through ${name}, which outlives the server`, async () => {
    const machine = makeMachine();
    const executable = machine.install(folder(machine));
    // The settings file as the browser application leaves it, with the
    // identifier that the stand-in seals with when it has no script.
    mkdirSync(join(machine.appData, 'Quillet Browser'), { recursive: true });
    writeFileSync(join(machine.appData, 'Quillet Browser', 'Settings.ini'), JSON.stringify({ deviceId: fakeDeviceId }));
    const server = new Server(machine);
    try {
      await server.initialize();
      // The stand-in answers nothing; what matters is that the request reaches it.
      server.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 99, method: 'tools/call', params: { name: 'get_tool_info', arguments: { name: 'x' } } }) + '\n');
      await waitUntil(() => machine.readLog().includes('[UDS] Connected to Electron successfully'), 'the connection', 60000).catch((e) => {
        console.log(machine.readLog(), JSON.stringify(server.messages()));
        throw e;
      });
      const log = machine.readLog();
      assert.ok(log.includes(`[Launcher] Found Electron executable at: ${windowsPath(executable)}\n`), log);
      assert.match(log, /\[Launcher\] Electron process started \(PID: \d+\)/);
      assert.match(log, new RegExp(`\\[Launcher\\] Socket found after \\d+ attempts: ${pipePath.replaceAll('\\', '\\\\')}`));
      assertNoCarriageReturn(server, machine);

      killAll(machine.app);
      await server.exited;
      await new Promise((done) => setTimeout(done, 500));
      assert.ok(pidsRunning(executable).length > 0, 'the browser application keeps running');
    } finally {
      machine.cleanup();
    }
  });
}
