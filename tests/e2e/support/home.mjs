// One fresh home per test: a throw-away folder and the environment that points
// pagewright, and the browser application it talks to or starts, into it.
// Two kinds, as pagewright is started two ways:
//   freshHome()                     the test process's environment with the data, settings and
//                                   runtime folders moved into the home, and pagewright run from a
//                                   copy of the binary there, so that the launcher finds no browser
//                                   application beside it unless a test puts one there;
//   freshHome({ stockClient: true }) only what a stock MCP client passes (PATH, HOME) and the
//                                   settings and runtime folders, and the build's own pagewright,
//                                   beside which the launcher finds the stand-in.
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitUntil } from './poll.mjs';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
// The sanitizer and Windows runs point the fake-application tests at their own build.
const buildDir = resolve(process.env.PAGEWRIGHT_BUILD_DIR ?? join(repository, 'build'));
export const serverBinary = join(buildDir, 'pagewright');
export const fakeBrowserBinary = join(buildDir, 'tests', 'unit', 'bin', 'fake_browser');
// The stand-in runs beside the plain build's pagewright (or the one named).
const standInServerBinary = process.env.PAGEWRIGHT_BIN ?? join(repository, 'build', 'pagewright');

// `prefix` names the folder; `serverCopy: false` leaves out the copy of the
// binary (for a caller that runs a pagewright of its own); `env` adds or
// replaces variables of a stock client's home.
export function freshHome({ stockClient = false, prefix = stockClient ? 'pagewright-e2e-' : 'pw-e2e-', serverCopy = true, env: extra = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const home = stockClient ? stockClientHome(root, extra) : isolatedHome(root, serverCopy);
  const logPath = join(home.dataFolder, 'Logs', 'mcp.log');
  const pidFile = join(home.dataFolder, 'quillet-browser.pid');
  const standInPid = () => (existsSync(pidFile) ? Number(readFileSync(pidFile, 'utf8')) : undefined);
  return {
    root,
    ...home,
    logPath,
    readLog: () => (existsSync(logPath) ? readFileSync(logPath, 'utf8') : ''),
    pidFile,
    standInPid,
    // pagewright leaves the stand-in it started running, as it would on a
    // desktop; this ends it and waits until its process id file is gone.
    stopStandIn: async (timeoutMs = 10_000) => {
      const pid = standInPid();
      if (pid === undefined) return;
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        return; // already gone
      }
      await waitUntil(() => !existsSync(pidFile), 'the stand-in to stop', timeoutMs);
    },
    // Retried: a helper of the runtime (Wine's menu builder, for one) may
    // still be writing below the home folder when the server has exited.
    cleanup: () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  };
}

function isolatedHome(root, serverCopy) {
  let binary;
  if (serverCopy) {
    const binDir = join(root, 'app', 'bin');
    // Writable by nobody else whatever the umask: the launcher starts nothing
    // from a folder that others may write.
    mkdirSync(binDir, { recursive: true, mode: 0o755 });
    binary = join(binDir, 'pagewright');
    copyFileSync(serverBinary, binary);
    chmodSync(binary, 0o755);
  }
  const env = { ...process.env };
  for (const name of ['LOCALAPPDATA', 'ProgramFiles', 'ProgramFiles(x86)', 'USERPROFILE', 'XDG_CONFIG_HOME']) delete env[name];
  Object.assign(env, {
    USER_DATA_DIR: join(root, 'data'),
    APPDATA: join(root, 'appdata'),
    HOME: join(root, 'home'),
    XDG_RUNTIME_DIR: root,
  });
  mkdirSync(env.HOME, { recursive: true });
  return { binary, env, dataFolder: env.USER_DATA_DIR };
}

function stockClientHome(root, extra) {
  const env = {
    PATH: process.env.PATH,
    HOME: root,
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_RUNTIME_DIR: join(root, 'run'),
    ...(process.env.QUILLET_CHROMIUM ? { QUILLET_CHROMIUM: process.env.QUILLET_CHROMIUM } : {}),
    ...extra,
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return { binary: standInServerBinary, env, dataFolder: join(env.XDG_CONFIG_HOME, 'Quillet Browser') };
}
