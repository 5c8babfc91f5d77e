// Tool processes: each serves one job and ends. One process per common heap
// bound is started ahead of need, so that a call finds the runtime already up.
// A process reads only the stand-in's child code and a run folder of its own,
// into which the tool's module is copied when the job is handed over; so a
// process started before its tool was known is still confined to that tool.
// The deadline of a job is fixed once, when it is handed over, and nothing the
// process says moves it.
import { fork } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { nodeFeatures, quietWarningFlags, toolProcessProblem } from './node-features.mjs';

const CHILD_FOLDER = fileURLToPath(new URL('./child/', import.meta.url));
const CHILD_ENTRY = path.join(CHILD_FOLDER, 'run-child.mjs');
// Starting the runtime, before any tool code loads.
const START_ALLOWANCE_MS = 15_000;
// Copying and compiling the module, on top of the tool's own time.
const LOAD_ALLOWANCE_MS = 2_000;
const STDERR_TAIL_BYTES = 4096;
const OUT_OF_MEMORY = /heap out of memory|Reached heap limit|Allocation failed/;
// What one run's standard output may add to the log.
export const MAX_OUTPUT_LINES = 100;
export const MAX_OUTPUT_LINE_CHARS = 1000;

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
// No tool process can be started on this Node.js; the message says what it lacks.
export class ToolRunsRefused extends ToolProcessError {}

// Splits output into lines for the log and stops after MAX_OUTPUT_LINES.
export class OutputLines {
  #partial = '';
  #count = 0;
  #emit;

  constructor(emit) {
    this.#emit = emit;
  }

  push(text) {
    if (this.#count > MAX_OUTPUT_LINES) return;
    const parts = (this.#partial + text).split('\n');
    this.#partial = parts.pop().slice(0, MAX_OUTPUT_LINE_CHARS + 1);
    for (const line of parts) this.#line(line);
    if (this.#partial.length > MAX_OUTPUT_LINE_CHARS) {
      this.#line(this.#partial);
      this.#partial = '';
    }
  }

  end() {
    if (this.#partial !== '') this.#line(this.#partial);
    this.#partial = '';
  }

  #line(line) {
    if (this.#count > MAX_OUTPUT_LINES) return;
    this.#count++;
    if (this.#count > MAX_OUTPUT_LINES) {
      this.#emit(`(more output not logged: the log takes ${MAX_OUTPUT_LINES} lines per run)`);
      return;
    }
    this.#emit(line.length > MAX_OUTPUT_LINE_CHARS ? `${line.slice(0, MAX_OUTPUT_LINE_CHARS)}...` : line);
  }
}

// One forked process and its run folder, from start to end.
class ToolProcess {
  #child;
  #ready;
  #messageHandler = () => {};
  #outputHandler = () => {};
  #exitHandler = () => {};
  #stderrTail = '';

  constructor(runsFolder, maxMemoryMB, features) {
    this.maxMemoryMB = maxMemoryMB;
    fs.mkdirSync(runsFolder, { recursive: true, mode: 0o700 });
    this.runFolder = fs.mkdtempSync(path.join(runsFolder, 'run-'));
    this.#child = fork(CHILD_ENTRY, [], {
      execArgv: [
        features.permissionFlag,
        // The loader hooks run on an internal worker thread.
        '--allow-worker',
        `--allow-fs-read=${CHILD_FOLDER}*`,
        `--allow-fs-read=${this.runFolder}/*`,
        `--max-old-space-size=${maxMemoryMB}`,
        ...quietWarningFlags(features),
      ],
      env: childEnvironment(),
      stdio: ['ignore', 'pipe', 'pipe', 'ipc'],
      serialization: 'json',
    });
    const child = this.#child;
    live.add(child);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      this.#stderrTail = (this.#stderrTail + text).slice(-STDERR_TAIL_BYTES);
    });
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => this.#outputHandler(text));
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        live.delete(child);
        fs.rm(this.runFolder, { recursive: true, force: true }, () => {});
        this.#exitHandler(code, signal);
        resolve();
      });
    });
    child.on('error', () => child.kill('SIGKILL'));
    this.#ready = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new ToolProcessError(`did not start within ${START_ALLOWANCE_MS} ms`)), START_ALLOWANCE_MS);
      this.#exitHandler = (code, signal) => {
        clearTimeout(timer);
        reject(new ToolProcessError(`ended while starting (${this.#how(code, signal)})`));
      };
      this.#messageHandler = (message) => {
        if (message?.kind !== 'ready') return;
        clearTimeout(timer);
        resolve();
      };
    });
    this.#ready.catch(() => this.kill());
    child.on('message', (message) => this.#messageHandler(message));
  }

  get alive() {
    return this.#child.exitCode === null && this.#child.signalCode === null;
  }

  kill() {
    this.#child.kill('SIGKILL');
  }

  #how(code, signal) {
    const lastLines = this.#stderrTail.trim().split('\n').slice(-3).join(' | ');
    return `${signal ? `signal ${signal}` : `exit code ${code}`}${lastLines ? `: ${lastLines}` : ''}`;
  }

  // Hands one job over once the process is ready. Returns { done, stop, notify }.
  start({ job, timeoutMs, onRequest, onOutput }) {
    const child = this.#child;
    let timer;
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
      this.kill();
    };
    const output = new OutputLines((line) => onOutput?.(line));
    this.#outputHandler = (text) => output.push(text);
    this.#exitHandler = (code, signal) => {
      output.end();
      if (OUT_OF_MEMORY.test(this.#stderrTail)) {
        settle(new ToolProcessError(`ran out of memory (metadata.maxMemoryMB is ${this.maxMemoryMB})`));
        return;
      }
      settle(new ToolProcessError(`ended unexpectedly (${this.#how(code, signal)})`));
    };
    const answer = (requestId, reply) => {
      if (child.connected) child.send({ kind: 'reply', requestId, ...reply });
    };
    this.#ready.then(() => {
      const moduleCopy = path.join(this.runFolder, path.basename(job.modulePath));
      fs.copyFileSync(job.modulePath, moduleCopy);
      const limit = timeoutMs + LOAD_ALLOWANCE_MS;
      timer = setTimeout(() => stop(`timed out after ${timeoutMs} ms (metadata.defaultTimeout)`), limit);
      this.#messageHandler = (message) => {
        switch (message?.kind) {
          case 'request':
            Promise.resolve()
              .then(() => onRequest(message.request, message.payload))
              .then(
                (result) => answer(message.requestId, { result: result ?? null }),
                (err) => answer(message.requestId, { error: err.message }),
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
      };
      child.send({ kind: 'job', job: { ...job, modulePath: moduleCopy } });
    }).catch((err) => stop(err instanceof ToolProcessError ? err.message : `could not be started: ${err.message}`));
    return {
      done,
      stop,
      // A message for the process's own child code (not an answer to a request).
      notify(message) {
        if (child.connected) child.send(message);
      },
    };
  }
}

// Hands out processes: a waiting one when its heap bound matches, else a new one.
export class ToolProcessPool {
  #runsFolder;
  #warmBounds;
  #features;
  #waiting = new Map();

  // warmBounds: the heap bounds (MB) for which one process is kept started.
  // features: what the running Node.js offers (node-features.mjs).
  constructor({ runsFolder, warmBounds, features = nodeFeatures }) {
    this.#runsFolder = runsFolder;
    this.#warmBounds = new Set(warmBounds);
    this.#features = features;
  }

  // Why no tool process can start here; null when they can.
  get refusal() {
    return toolProcessProblem(this.#features);
  }

  // Starts the waiting process for a bound, if none waits.
  warm(maxMemoryMB) {
    if (!this.#warmBounds.has(maxMemoryMB) || this.refusal) return;
    const waiting = this.#waiting.get(maxMemoryMB);
    if (waiting?.alive) return;
    const fresh = new ToolProcess(this.#runsFolder, maxMemoryMB, this.#features);
    this.#waiting.set(maxMemoryMB, fresh);
    fresh.exited.then(() => {
      if (this.#waiting.get(maxMemoryMB) === fresh) this.#waiting.delete(maxMemoryMB);
    });
  }

  // job: what run-child.mjs does (mode "inspect" or "run" and its inputs).
  // onRequest(kind, payload) -> Promise of the answer, for the process's requests
  // ("call" for this.call). Returns { done: Promise of the child's answer, stop(reason), notify(message) }.
  start({ job, maxMemoryMB, timeoutMs, onRequest, onOutput }) {
    if (this.refusal) {
      const done = Promise.reject(new ToolRunsRefused(this.refusal));
      return { done, stop() {}, notify() {} };
    }
    let toolProcess = this.#waiting.get(maxMemoryMB);
    this.#waiting.delete(maxMemoryMB);
    if (!toolProcess?.alive) toolProcess = new ToolProcess(this.#runsFolder, maxMemoryMB, this.#features);
    const handle = toolProcess.start({ job, timeoutMs, onRequest, onOutput });
    // The next process starts when this run ends, so that the two do not compete.
    handle.done.catch(() => {}).finally(() => this.warm(maxMemoryMB));
    return handle;
  }

  stopWaiting() {
    for (const waiting of this.#waiting.values()) waiting.kill();
    this.#waiting.clear();
  }
}
