// Start-up: data folders, device identifier, log file, the pipe, and the wiring
// of connections to the methods.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BrowserEngine, engineOptions } from './browser/engine/engine.mjs';
import { createPageContext } from './browser/context/page-context.mjs';
import { recentProfile } from './browser/engine/recent-profile.mjs';
import { PipeConnection } from './pipe/connection.mjs';
import { ensureDeviceId } from './device-settings.mjs';
import { Executor } from './tools/executor.mjs';
import { AlreadyRunningError, listen } from './pipe/listener.mjs';
import { createLogger } from './log.mjs';
import { DEFAULT_MEMORY_MB } from './tools/metadata.mjs';
import { createMethods } from './methods.mjs';
import { standInProblem } from './node-features.mjs';
import { dataFolder, settingsFolder, socketPath } from './paths.mjs';
import { deriveKey } from './pipe/seal.mjs';
import { TaskRegistry } from './tools/tasks.mjs';
import { ToolProcessPool, readyProcessCount } from './tools/tool-process.mjs';
import { ToolStore } from './tools/tool-store.mjs';

export const PID_FILE = 'quillet-browser.pid';

function readPid(file) {
  try {
    return Number(fs.readFileSync(file, 'utf8'));
  } catch {
    return undefined;
  }
}

export async function main(env = process.env) {
  const data = dataFolder(env);
  fs.mkdirSync(path.join(data, 'Profiles'), { recursive: true });
  const log = createLogger(path.join(data, 'Logs', 'quillet-browser.log'));
  process.on('uncaughtException', (err) => log.info(`[Main] Unexpected error: ${err.stack ?? err}`));
  process.on('unhandledRejection', (err) => log.info(`[Main] Unexpected rejection: ${err?.stack ?? err}`));
  // Said at once, on the log and to whoever started it by hand, rather than
  // left for the server to find out by waiting for a pipe that never comes.
  const tooOld = standInProblem();
  if (tooOld) {
    log.info(`[Main] ${tooOld}`);
    console.error(`quillet-browser: ${tooOld}`);
    process.exitCode = 1;
    return;
  }

  let key;
  try {
    key = deriveKey(ensureDeviceId(settingsFolder(env)));
  } catch (err) {
    log.info(`[Main] Cannot read or create the device settings: ${err.message}`);
    process.exitCode = 1;
    return;
  }

  const connections = new Set();
  const store = new ToolStore(data);
  // Run folders of tool processes.
  const runsFolder = path.join(data, 'Runs');
  const processes = new ToolProcessPool({
    runsFolder,
    warmBounds: Object.values(DEFAULT_MEMORY_MB),
    readyPerBound: readyProcessCount(os.freemem()),
  });
  const engine = new BrowserEngine({ dataFolder: data, log, ...engineOptions(env) });
  const executor = new Executor({ store, log, processes, engine });
  // A finished task is announced on the connection that started it, or, when that
  // one has gone, on every open connection (the server may have reconnected).
  const tasks = new TaskRegistry({
    announce(task, params) {
      log.info(`[Tasks] Task ${task.taskId} ended: ${task.status}`);
      const targets = task.origin && !task.origin.closed ? [task.origin] : [...connections];
      for (const connection of targets) connection.notify('tasks.completed', params);
    },
  });
  const dispatch = createMethods({ store, executor, tasks, log, pageContext: createPageContext({ engine, log }) });

  const address = socketPath(env);
  let server;
  try {
    server = await listen(
      address,
      (socket) => {
        const connection = new PipeConnection(socket, { key, dispatch, log });
        connections.add(connection);
        connection.onClose = () => connections.delete(connection);
      },
      log,
    );
  } catch (err) {
    log.info(
      err instanceof AlreadyRunningError
        ? `[Main] ${err.message}; leaving it to run`
        : `[Main] Cannot listen on ${address}: ${err.message}`,
    );
    process.exitCode = err instanceof AlreadyRunningError ? 0 : 1;
    return;
  }
  // What a crash left behind goes once this instance owns the pipe; before that,
  // the folder may be another running instance's.
  fs.rmSync(runsFolder, { recursive: true, force: true });
  const pidFile = path.join(data, PID_FILE);
  fs.writeFileSync(pidFile, `${process.pid}\n`);
  log.info(`[Main] Quillet Browser stand-in listening on ${address} (pid ${process.pid}, data folder ${data})`);
  log.info(`[Tools] ${processes.holds.summary}`);
  // Chromium takes seconds to start: it starts now, while the server that
  // started this application waits to see the pipe, so that the first
  // puppeteer call finds it up. Only once the pipe is this instance's, since a
  // second browser on the same profile folder would meet the first one.
  engine.prestart(recentProfile(data));
  for (const bound of Object.values(DEFAULT_MEMORY_MB)) processes.warm(bound);

  const shutdown = async (signal) => {
    log.info(`[Main] Stopping on ${signal}`);
    server.close();
    processes.stopWaiting();
    fs.rmSync(runsFolder, { recursive: true, force: true });
    fs.rmSync(address, { force: true });
    // The browsers close before the process id goes; whatever is left is killed on exit.
    await Promise.race([engine.closeAll(), new Promise((resolve) => setTimeout(resolve, 3000))]);
    // A successor may have started since the pipe went; its process id stays.
    if (readPid(pidFile) === process.pid) fs.rmSync(pidFile, { force: true });
    process.exit(0);
  };
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);
}
