// Starts the application in a fresh home of its own and stops it again.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const BIN = fileURLToPath(new URL('../../bin/quillet-browser', import.meta.url));

export function freshHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-test-'));
  const env = {
    PATH: process.env.PATH,
    HOME: root,
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
  };
  if (process.env.QUILLET_CHROMIUM) env.QUILLET_CHROMIUM = process.env.QUILLET_CHROMIUM;
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return {
    root,
    env,
    socket: path.join(env.XDG_RUNTIME_DIR, 'quillet-browser.sock'),
    appFolder: path.join(env.XDG_CONFIG_HOME, 'Quillet Browser'),
  };
}

export async function waitFor(check, what, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Stand-ins still running when the test file's process ends, by a crash or
// an early exit: told to stop there, since nothing else would (the process
// cannot wait for them any more).
const running = new Set();
process.once('exit', () => {
  for (const child of running) child.kill('SIGTERM');
});

// How long stop() waits for the stand-in's own shutdown (which gives its
// browsers 3 s) before it kills it.
const STOP_GRACE_MS = 15_000;

export async function startStandin(home) {
  const child = spawn(BIN, [], { env: home.env, stdio: 'ignore' });
  running.add(child);
  const exited = new Promise((resolve) =>
    child.once('exit', (code, signal) => {
      running.delete(child);
      resolve({ code, signal });
    }),
  );
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => {
        child.kill('SIGKILL');
        resolve();
      }, STOP_GRACE_MS);
    });
    await Promise.race([exited, late]);
    clearTimeout(timer);
    return exited;
  };
  // The socket appears a moment before the line that announces it.
  const logFile = path.join(home.appFolder, 'Logs', 'quillet-browser.log');
  const announced = () =>
    fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').includes(`listening on ${home.socket}`);
  try {
    await waitFor(
      () => (fs.existsSync(home.socket) && announced()) || child.exitCode !== null || child.signalCode !== null,
      'the socket',
    );
  } catch (err) {
    // A stand-in that never got ready goes with the error, not with the caller.
    await stop();
    throw err;
  }
  return { child, exited, stop };
}

export function deviceIdOf(home) {
  return JSON.parse(fs.readFileSync(path.join(home.appFolder, 'Settings.ini'), 'utf8')).deviceId;
}
