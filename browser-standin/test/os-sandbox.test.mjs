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
import { sandboxedCommand, toolProcessHolds } from '../src/sandbox/bwrap.mjs';
import { ToolProcessPool } from '../src/tool-process.mjs';

const holds = toolProcessHolds();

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
    attempt('see other processes', () => fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).length > 3 ? 'many' : (() => { throw new Error('few'); })()),
  ];
  const socket = net.connect(port, '127.0.0.1');
  socket.on('connect', () => { results.push(['reach a local listener', 'got connected']); done(); });
  socket.on('error', (err) => { results.push(['reach a local listener', `refused (${err.code})`]); done(); });
  function done() { process.stdout.write(JSON.stringify(results)); process.exit(0); }
}

test('a sandboxed tool process sees only its own run folder, read-only, and no network or processes', { skip: !holds.osSandbox && holds.summary }, async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-os-sandbox-'));
  const dataFile = path.join(root, 'data', 'secret.txt');
  const runFolder = path.join(root, 'data', 'Runs', 'run-1');
  fs.mkdirSync(runFolder, { recursive: true });
  fs.writeFileSync(dataFile, 'secret');
  fs.writeFileSync(path.join(runFolder, 'tool.mjs'), '// the tool');
  let connections = 0;
  const listener = net.createServer((socket) => { connections++; socket.destroy(); });
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  const script = `(${tryEverything})(${JSON.stringify({ dataFile, runFolder, port: listener.address().port })})`;
  const { command, args } = sandboxedCommand({ bwrap: holds.osSandbox, nodeArgs: ['-e', script], readOnly: [runFolder] });
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'], env: {} });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  await new Promise((resolve) => child.on('exit', resolve));
  listener.close();
  const results = Object.fromEntries(JSON.parse(output));
  assert.deepEqual(results['read its run folder'], 'got tool.mjs', 'the sandbox does let it read what it needs');
  // Only the path down to its run folder exists, made empty by the sandbox.
  assert.equal(results['list the data folder'], 'got Runs');
  for (const what of ['read the data folder', 'write its run folder', 'see other processes', 'reach a local listener']) {
    assert.match(results[what], /^refused/, what);
  }
  assert.equal(connections, 0);
  assert.equal(fs.existsSync(path.join(runFolder, 'out')), false);
  fs.rmSync(root, { recursive: true, force: true });
});

test('where nothing may hold a tool process, none starts and the run says why', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-no-sandbox-'));
  const pool = new ToolProcessPool({
    runsFolder: path.join(root, 'Runs'),
    warmBounds: [256],
    holds: { allowed: false, summary: 'tools cannot run: no sandbox here' },
  });
  pool.warm(256);
  const handle = pool.start({ job: { mode: 'inspect', modulePath: '/nonexistent.mjs' }, maxMemoryMB: 256, timeoutMs: 1000, onRequest: async () => null });
  await assert.rejects(handle.done, /tools cannot run: no sandbox here$/);
  assert.equal(fs.existsSync(path.join(root, 'Runs')), false, 'no process was started ahead of need either');
  fs.rmSync(root, { recursive: true, force: true });
});
