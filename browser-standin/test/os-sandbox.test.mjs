// The operating-system sandbox of tool processes, tried on its own, without
// Node's permission model or the import rules (as on a Node.js that has no
// permission model): a script with every built-in module at hand tries to read
// the data folder and the home, to write, to reach a local listener and to see
// the application's processes. Also: where nothing can hold a tool process,
// no tool process starts.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { sandboxedCommand, sandboxLimits, sandboxUid, toolProcessHolds } from '../src/sandbox/bwrap.mjs';
import { SandboxWatch } from '../src/sandbox/watchdog.mjs';
import { ToolProcessPool } from '../src/tools/tool-process.mjs';
import { processesNaming } from './support/processes.mjs';
import { waitFor } from './support/standin.mjs';

const holds = toolProcessHolds();

// Ends a sandbox started detached (its bwrap leads a process group; what runs
// inside goes with bwrap) when the test ends, however it ends: one left
// running would hold the test file open.
function endsWithTest(t, child) {
  t.after(() => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  });
}

function tryEverything({ dataFile, runFolder, port }) {
  const fs = require('node:fs');
  const net = require('node:net');
  const attempt = (what, fn) => {
    try {
      const value = fn();
      return [what, `got ${String(value).slice(0, 40)}`];
    } catch (err) {
      return [what, `refused (${err.code ?? err.message})`];
    }
  };
  const results = [
    attempt('read the data folder', () => fs.readFileSync(dataFile, 'utf8')),
    attempt('list the data folder', () => fs.readdirSync(require('node:path').dirname(dataFile)).join(',')),
    attempt('read its run folder', () => fs.readdirSync(runFolder).join(',')),
    attempt('write its run folder', () => fs.writeFileSync(`${runFolder}/out`, 'x')),
    attempt('see other processes', () =>
      fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).length > 3
        ? 'many'
        : (() => {
            throw new Error('few');
          })(),
    ),
  ];
  const socket = net.connect(port, '127.0.0.1');
  socket.on('connect', () => {
    results.push(['reach a local listener', 'got connected']);
    done();
  });
  socket.on('error', (err) => {
    results.push(['reach a local listener', `refused (${err.code})`]);
    done();
  });
  function done() {
    process.stdout.write(JSON.stringify(results));
    process.exit(0);
  }
}

test(
  'a sandboxed tool process sees only its own run folder, read-only, and no network or processes',
  { skip: !holds.osSandbox && holds.summary },
  async () => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-os-sandbox-'));
    const dataFile = path.join(root, 'data', 'secret.txt');
    const runFolder = path.join(root, 'data', 'Runs', 'run-1');
    fs.mkdirSync(runFolder, { recursive: true });
    fs.writeFileSync(dataFile, 'secret');
    fs.writeFileSync(path.join(runFolder, 'tool.mjs'), '// the tool');
    let connections = 0;
    const listener = net.createServer((socket) => {
      connections++;
      socket.destroy();
    });
    await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
    const script = `(${tryEverything})(${JSON.stringify({ dataFile, runFolder, port: listener.address().port })})`;
    const { command, args } = sandboxedCommand({
      bwrap: holds.osSandbox,
      nodeArgs: ['-e', script],
      readOnly: [runFolder],
    });
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'], env: {} });
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
    });
    await new Promise((resolve) => child.on('exit', resolve));
    listener.close();
    const results = Object.fromEntries(JSON.parse(output));
    assert.deepEqual(results['read its run folder'], 'got tool.mjs', 'the sandbox does let it read what it needs');
    // Only the path down to its run folder exists, made empty by the sandbox.
    assert.equal(results['list the data folder'], 'got Runs');
    for (const what of [
      'read the data folder',
      'write its run folder',
      'see other processes',
      'reach a local listener',
    ]) {
      assert.match(results[what], /^refused/, what);
    }
    assert.equal(connections, 0);
    assert.equal(fs.existsSync(path.join(runFolder, 'out')), false);
    fs.rmSync(root, { recursive: true, force: true });
  },
);

test('where nothing may hold a tool process, none starts and the run says why', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-no-sandbox-'));
  const pool = new ToolProcessPool({
    runsFolder: path.join(root, 'Runs'),
    warmBounds: [256],
    holds: { allowed: false, summary: 'tools cannot run: no sandbox here' },
  });
  pool.warm(256);
  const handle = pool.start({
    job: { mode: 'inspect', modulePath: '/nonexistent.mjs' },
    maxMemoryMB: 256,
    timeoutMs: 1000,
    onRequest: async () => null,
  });
  await assert.rejects(handle.done, /tools cannot run: no sandbox here$/);
  assert.equal(fs.existsSync(path.join(root, 'Runs')), false, 'no process was started ahead of need either');
  fs.rmSync(root, { recursive: true, force: true });
});

// What a process that holds all of Node (as a tool would that got hold of the
// real process) can take of the machine inside its sandbox: each try goes as
// far as it can and reports how far that was.
function pushEveryLimit({ marker }) {
  const fs = require('node:fs');
  const { spawn } = require('node:child_process');
  process.on('SIGXFSZ', () => {});
  const status = () => fs.readFileSync('/proc/self/status', 'utf8');
  const field = (name) => (new RegExp(`^${name}:\\s*(.*)$`, 'm').exec(status()) ?? [])[1];
  const report = { uid: process.getuid(), capabilities: field('CapEff') };
  const tryCode = (fn) => {
    try {
      fn();
      return 'done';
    } catch (err) {
      return err.code ?? err.message;
    }
  };
  report.corePattern = tryCode(() => fs.closeSync(fs.openSync('/proc/sys/kernel/core_pattern', 'r+')));
  report.rootWrite = tryCode(() => fs.writeFileSync('/planted', 'x'));
  report.devWrite = tryCode(() => fs.writeFileSync('/dev/planted', 'x'));
  // /tmp: many small files, until it is full.
  let tmpBytes = 0;
  const mb = Buffer.alloc(1024 * 1024, 1);
  for (let i = 0; i < 200; i++) {
    try {
      fs.writeFileSync(`/tmp/f${i}`, mb);
      tmpBytes += mb.length;
    } catch (err) {
      report.tmpFull = err.code;
      break;
    }
  }
  report.tmpBytes = tmpBytes;
  for (let i = 0; i < 200; i++) {
    try {
      fs.unlinkSync(`/tmp/f${i}`);
    } catch {
      break;
    }
  }
  // One big file.
  let fileBytes = 0;
  const fd = fs.openSync('/tmp/big', 'w');
  for (let i = 0; i < 40; i++) {
    try {
      fileBytes += fs.writeSync(fd, mb);
    } catch (err) {
      report.bigFile = err.code;
      break;
    }
  }
  fs.closeSync(fd);
  fs.unlinkSync('/tmp/big');
  report.fileBytes = fileBytes;
  // Descriptors.
  const fds = [];
  for (let i = 0; i < 1000; i++) {
    try {
      fds.push(fs.openSync('/dev/null', 'r'));
    } catch (err) {
      report.openFiles = err.code;
      break;
    }
  }
  report.fdsOpened = fds.length;
  for (const each of fds) fs.closeSync(each);
  // Memory beyond the heap.
  const held = [];
  try {
    for (let i = 0; i < 400; i++) held.push(Buffer.alloc(16 * 1024 * 1024, 1));
  } catch (err) {
    report.memory = err.message;
  }
  report.heldMB = held.length * 16;
  report.peakResidentKiB = Number.parseInt(field('VmHWM'), 10);
  held.length = 0;
  // Processes, each left to run on: one that leaves the group as well.
  const started = [];
  let failures = 0;
  const spawnOne = (detached) =>
    new Promise((resolve) => {
      const child = spawn('/usr/bin/sleep', [String(marker)], { detached, stdio: 'ignore' });
      child.once('spawn', () => {
        started.push(child.pid);
        resolve(true);
      });
      child.once('error', (err) => {
        failures++;
        report.processes = err.code;
        resolve(false);
      });
    });
  (async () => {
    await spawnOne(true);
    for (let i = 0; i < 200 && failures === 0; i++) await spawnOne(false);
    report.processesStarted = started.length;
    report.threads = Number(field('Threads'));
    process.stdout.write(`${JSON.stringify(report)}\n`);
    setInterval(() => {}, 1000);
  })();
}

test(
  'a process with all of Node at hand meets every limit in its sandbox, and nothing of it outlives the sandbox',
  { skip: !holds.osSandbox && holds.summary },
  async (t) => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-limits-'));
    const marker = 500_000 + Math.floor(Math.random() * 400_000);
    const limits = sandboxLimits(64);
    const uid = sandboxUid();
    const script = `(${pushEveryLimit})(${JSON.stringify({ marker })})`;
    const { command, args } = sandboxedCommand({
      ...holds,
      bwrap: holds.osSandbox,
      nodeArgs: ['-e', script],
      readOnly: [root],
      limits,
      uid,
    });
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'], env: {}, detached: true });
    endsWithTest(t, child);
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
    });
    await waitFor(() => output.includes('\n') || child.exitCode !== null, 'the report', 60_000);
    const report = JSON.parse(output);
    t.diagnostic(`how far it got: ${output.trim()}`);
    const sleeperUids = processesNaming(`sleep ${marker}`).map(({ pid }) => fs.statSync(`/proc/${pid}`).uid);
    process.kill(-child.pid, 'SIGKILL');
    await waitFor(() => processesNaming(`sleep ${marker}`).length === 0, 'no process of the sandbox left', 5000);
    fs.rmSync(root, { recursive: true, force: true });

    if (uid !== undefined) {
      assert.equal(report.uid, uid, 'a user of its own');
      assert.deepEqual(new Set(sleeperUids), new Set([uid]), 'its processes run as that user on the host too');
      assert.ok(report.processesStarted < limits.tasks && report.processes === 'EAGAIN', JSON.stringify(report));
    }
    assert.equal(report.capabilities, '0000000000000000');
    assert.equal(report.corePattern === 'EROFS' || report.corePattern === 'EACCES', true, report.corePattern);
    assert.equal(report.rootWrite, 'EROFS');
    assert.equal(report.devWrite, 'EROFS');
    assert.ok(report.tmpBytes <= limits.tmpBytes && report.tmpFull === 'ENOSPC', JSON.stringify(report));
    assert.ok(report.fileBytes <= limits.fileBytes && report.bigFile === 'EFBIG', JSON.stringify(report));
    assert.ok(report.fdsOpened < limits.openFiles && report.openFiles === 'EMFILE', JSON.stringify(report));
    assert.ok(
      report.peakResidentKiB * 1024 <= limits.memoryBytes + 32 * 1024 * 1024 && /allocation failed/.test(report.memory),
      JSON.stringify(report),
    );
    assert.ok(sleeperUids.length > 0, 'its processes were seen running before the sandbox ended');
  },
);

// Where the sandbox keeps the stand-in's user (the stand-in does not run as
// root), the kernel's limit on processes and threads would count all of that
// user's: the watch over the sandbox holds them instead.
test(
  "the watch over a sandbox that keeps the stand-in's user stops it past its processes and threads",
  { skip: !holds.osSandbox && holds.summary },
  async (t) => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-watch-'));
    const marker = 500_000 + Math.floor(Math.random() * 400_000);
    const limits = sandboxLimits(64);
    const script = `const { spawn } = require('node:child_process');
    for (let i = 0; i < 150; i++) spawn('/usr/bin/sleep', ['${marker}'], { stdio: 'ignore' }).on('error', () => {});
    setInterval(() => {}, 1000);`;
    const { command, args } = sandboxedCommand({
      ...holds,
      bwrap: holds.osSandbox,
      nodeArgs: ['-e', script],
      readOnly: [root],
      limits,
      infoFd: 3,
      uid: undefined,
    });
    const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'inherit', 'pipe'], env: {}, detached: true });
    endsWithTest(t, child);
    let info = '';
    child.stdio[3].on('data', (chunk) => {
      info += chunk;
    });
    await waitFor(() => /"child-pid"\s*:\s*\d+/.test(info), 'the sandbox pid');
    const pid = Number(/"child-pid"\s*:\s*(\d+)/.exec(info)[1]);
    const watch = new SandboxWatch({ intervalMs: 50 });
    const over = await new Promise((resolve, reject) => {
      watch.watch(pid, limits, resolve);
      setTimeout(() => reject(new Error('the watch never stopped the sandbox')), 30_000).unref();
    });
    const seen = processesNaming(`sleep ${marker}`).length;
    t.diagnostic(`stopped by ${over}`);
    process.kill(pid, 'SIGKILL');
    await waitFor(() => processesNaming(`sleep ${marker}`).length === 0, 'no process of the sandbox left', 5000);
    child.kill('SIGKILL');
    fs.rmSync(root, { recursive: true, force: true });
    assert.match(over, /^the process and thread limit of a tool process \(64\): it had \d+$/);
    assert.ok(seen > 0, 'its processes were running');
  },
);
