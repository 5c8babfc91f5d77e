// Starts one child process for one tool module and watches it: the wall-clock
// bound, the heap bound, the tool's calls of other tools, and its end.
import { fork } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const CHILD_FOLDER = fileURLToPath(new URL('./child/', import.meta.url));
const CHILD_ENTRY = path.join(CHILD_FOLDER, 'run-child.mjs');
// Loading the module and the runtime is not charged to defaultTimeout, but it is bounded.
const LOAD_ALLOWANCE_MS = 15_000;
const STDERR_TAIL_BYTES = 4096;
const OUT_OF_MEMORY = /heap out of memory|Reached heap limit|Allocation failed/;

const live = new Set();

// Every tool process ends with the application.
process.on('exit', () => {
  for (const child of live) child.kill('SIGKILL');
});

function childEnvironment() {
  const env = {};
  for (const name of ['LANG', 'LC_ALL', 'LC_MESSAGES', 'TZ']) {
    if (process.env[name] !== undefined) env[name] = process.env[name];
  }
  return env;
}

export class ToolProcessError extends Error {}

// job: what run-child.mjs does (mode "inspect" or "run" and its inputs).
// onCall(name, params) -> Promise of the callee's output, for this.call.
// onPage(op, args) -> Promise of a page operation's result, for puppeteer tools.
// Returns { done: Promise of the child's answer, stop(reason), emit(event) }.
export function startToolProcess({ job, maxMemoryMB, timeoutMs, onCall, onOutput, onPage }) {
  const child = fork(CHILD_ENTRY, [], {
    execArgv: [
      '--experimental-permission',
      // The loader hooks run on an internal worker thread.
      '--allow-worker',
      `--allow-fs-read=${CHILD_FOLDER}*`,
      `--allow-fs-read=${job.modulePath}`,
      `--max-old-space-size=${maxMemoryMB}`,
      '--disable-warning=ExperimentalWarning',
      '--disable-warning=SecurityWarning',
    ],
    env: childEnvironment(),
    stdio: ['ignore', 'pipe', 'pipe', 'ipc'],
    serialization: 'json',
  });
  live.add(child);
  let stderrTail = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderrTail = (stderrTail + text).slice(-STDERR_TAIL_BYTES);
  });
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => onOutput?.(text));

  let settle;
  const done = new Promise((resolve, reject) => {
    settle = (err, value) => {
      settle = () => {};
      clearTimeout(timer);
      if (err) reject(err);
      else resolve(value);
    };
  });
  const stop = (reason) => {
    settle(new ToolProcessError(reason));
    child.kill('SIGKILL');
  };
  let timer = setTimeout(() => stop(`did not start within ${LOAD_ALLOWANCE_MS + timeoutMs} ms`), LOAD_ALLOWANCE_MS + timeoutMs);

  child.on('message', (message) => {
    switch (message?.kind) {
      case 'started':
        clearTimeout(timer);
        timer = setTimeout(() => stop(`timed out after ${timeoutMs} ms (metadata.defaultTimeout)`), timeoutMs);
        break;
      case 'call':
        Promise.resolve()
          .then(() => onCall(message.name, message.params))
          .then(
            (output) => child.connected && child.send({ kind: 'callResult', callId: message.callId, output }),
            (err) => child.connected && child.send({ kind: 'callResult', callId: message.callId, error: err.message }),
          );
        break;
      case 'page':
        Promise.resolve()
          .then(() => {
            if (!onPage) throw new Error('this process has no pages');
            return onPage(message.op, message.args);
          })
          .then(
            (result) => child.connected && child.send({ kind: 'pageResult', id: message.id, result: result ?? null }),
            (err) => child.connected && child.send({ kind: 'pageResult', id: message.id, error: err.message }),
          );
        break;
      case 'metadata':
      case 'done':
        settle(null, message);
        break;
      case 'failed':
        settle(new ToolProcessError(`failed: ${message.message}`));
        break;
      default:
        break;
    }
  });
  child.on('error', (err) => stop(`could not be started: ${err.message}`));
  child.on('exit', (code, signal) => {
    live.delete(child);
    if (OUT_OF_MEMORY.test(stderrTail)) {
      settle(new ToolProcessError(`ran out of memory (metadata.maxMemoryMB is ${maxMemoryMB})`));
      return;
    }
    const lastLines = stderrTail.trim().split('\n').slice(-3).join(' | ');
    const how = signal ? `signal ${signal}` : `exit code ${code}`;
    settle(new ToolProcessError(`ended unexpectedly (${how})${lastLines ? `: ${lastLines}` : ''}`));
  });
  child.send({ kind: 'job', job });
  const emit = (event) => {
    if (child.connected) child.send({ kind: 'pageEvent', event });
  };
  return { done, stop, emit };
}
