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

export async function startStandin(home) {
  const child = spawn(BIN, [], { env: home.env, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  // The socket appears a moment before the line that announces it.
  const logFile = path.join(home.appFolder, 'Logs', 'quillet-browser.log');
  const announced = () => fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').includes(`listening on ${home.socket}`);
  await waitFor(() => (fs.existsSync(home.socket) && announced()) || child.exitCode !== null, 'the socket');
  return {
    child,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

export function deviceIdOf(home) {
  return JSON.parse(fs.readFileSync(path.join(home.appFolder, 'Settings.ini'), 'utf8')).deviceId;
}
