// Tool processes: each serves one job and ends. For each common heap bound one
// process is started ahead of need, several once the bound is in use, and one
// more as soon as one is handed out, so that calls back to back find the
// runtime already up. Once the pool has served no job for a while, each bound
// goes back to one waiting process, so that an idle application holds little
// memory.
// A process reads only the stand-in's child code and a run folder of its own,
// into which the tool's module is copied when the job is handed over; so a
// process started before its tool was known is still confined to that tool.
// The deadline of a job is fixed once, when it is handed over, and nothing the
// process says moves it. Each process runs in an operating-system sandbox
// (sandbox/bwrap.mjs) where one can be made, under its limits and the watch
// (sandbox/watchdog.mjs), and the whole sandbox ends with the job: at its
// answer, its failure, its deadline or its stop. Everything the process says
// comes on its own channel (child/process-protocol.mjs) and is untrusted.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { quietWarningFlags } from '../node-features.mjs';
import {
  CHANNEL_FD,
  FrameReader,
  KIND,
  MAX_MESSAGE_BYTES,
  MODE,
  encodeFrame,
  refusalOf,
} from '../child/process-protocol.mjs';
import { MEMORY_BASE_MB, sandboxLimits, sandboxUid, sandboxedCommand, toolProcessHolds } from '../sandbox/bwrap.mjs';
import { sandboxWatch } from '../sandbox/watchdog.mjs';

const CHILD_FOLDER = fileURLToPath(new URL('../child/', import.meta.url));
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

// Where bwrap tells the pid of the sandbox's first process (the channel is
// CHANNEL_FD, just before it).
const SANDBOX_INFO_FD = 4;
// How long the output of a process that has exited may still arrive.
const PIPE_DRAIN_MS = 1000;
// How long the pool keeps its extra waiting processes after its last job.
const REST_AFTER_MS = 60_000;

function killGroup(child) {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // not started, or already gone
  }
}

// Every tool process ends with the application.
process.on('exit', () => {
  for (const toolProcess of live) toolProcess.kill();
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

// Node's arguments for a tool process: the permission model's reads where this
// runtime has it, and the heap bound.
function nodeArguments({ permissionFlag, runFolder, maxMemoryMB }) {
  const args = [];
  if (permissionFlag) {
    args.push(
      permissionFlag,
      // The loader hooks run on an internal worker thread.
      '--allow-worker',
      `--allow-fs-read=${CHILD_FOLDER}*`,
      `--allow-fs-read=${runFolder}/*`,
    );
  }
  args.push(`--max-old-space-size=${maxMemoryMB}`);
  args.push(...quietWarningFlags());
  args.push(CHILD_ENTRY);
  return args;
}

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

// Names the limit behind a failure that one of the sandbox's limits causes.
// text: what the process said of its failure (its message, or its last error
// output); signal: the signal that ended it, if any. Undefined when no limit
// is seen in it.
export function limitBehind({ text = '', signal = null }, limits, maxMemoryMB) {
  if (!limits) return undefined;
  if (signal === 'SIGXFSZ' || /\bEFBIG\b|File too large/.test(text)) {
    return `the file size limit of a tool process (${limits.fileBytes} bytes)`;
  }
  if (/\bEMFILE\b|too many open files/i.test(text))
    return `the open-file limit of a tool process (${limits.openFiles})`;
  if (/\bEAGAIN\b|Resource temporarily unavailable|ERR_WORKER_INIT_FAILED|pthread_create|uv_thread_create/.test(text)) {
    return `the process and thread limit of a tool process (${limits.tasks})`;
  }
  if (/allocation failed|out of memory|Reached heap limit|Cannot allocate memory|\bENOMEM\b/i.test(text)) {
    return `the memory limit of a tool process (${limits.memoryBytes / 1024 / 1024} MB: metadata.maxMemoryMB ${maxMemoryMB} plus ${MEMORY_BASE_MB} MB)`;
  }
  return undefined;
}

// One process in its sandbox and its run folder, from start to end. Its
// messages come on a channel of its own, which binds them to the job handed
// over on it; each is checked against the process protocol before it is
// acted on, and a process that breaks the protocol is ended.
class ToolProcess {
  #child;
  #channel;
  #ready;
  #stage = 'start';
  #messageHandler = () => {};
  #outputHandler = () => {};
  #endHandler = () => {};
  #refusedHandler = () => {};
  #overLimitHandler = () => {};
  #unwatch = () => {};
  #stderrTail = '';
  #sandboxPid = 0;
  #killed = false;

  constructor(runsFolder, maxMemoryMB, holds) {
    this.maxMemoryMB = maxMemoryMB;
    fs.mkdirSync(runsFolder, { recursive: true, mode: 0o700 });
    this.runFolder = fs.mkdtempSync(path.join(runsFolder, 'run-'));
    const nodeArgs = nodeArguments({ permissionFlag: holds.permissionFlag, runFolder: this.runFolder, maxMemoryMB });
    let command = process.execPath;
    let args = nodeArgs;
    if (holds.osSandbox) {
      this.limits = sandboxLimits(maxMemoryMB);
      const uid = sandboxUid();
      // Its own user reads the run folder and the module in it.
      if (uid !== undefined) fs.chmodSync(this.runFolder, 0o755);
      ({ command, args } = sandboxedCommand({
        bwrap: holds.osSandbox,
        prlimit: holds.prlimit,
        setpriv: holds.setpriv,
        nodeArgs,
        readOnly: [CHILD_FOLDER.replace(/\/$/, ''), this.runFolder],
        infoFd: SANDBOX_INFO_FD,
        limits: this.limits,
        uid,
      }));
    }
    this.#child = spawn(command, args, {
      cwd: this.runFolder,
      env: childEnvironment(),
      stdio: ['ignore', 'pipe', 'pipe', 'pipe', ...(holds.osSandbox ? ['pipe'] : [])],
      // A group of its own, so that a kill reaches the sandbox's inner
      // processes too (see kill()).
      detached: true,
    });
    const child = this.#child;
    this.#channel = child.stdio[CHANNEL_FD];
    live.add(this);
    if (holds.osSandbox) this.#readSandboxPid(child.stdio[SANDBOX_INFO_FD]);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      this.#stderrTail = (this.#stderrTail + text).slice(-STDERR_TAIL_BYTES);
    });
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => this.#outputHandler(text));
    const reader = new FrameReader({
      maxBytes: MAX_MESSAGE_BYTES,
      onMessage: (message) => this.#receive(message),
      onRefused: (reason) => this.#refuse(reason),
    });
    this.#channel.on('data', (chunk) => reader.push(chunk));
    this.#channel.on('error', () => {});
    // The process's last messages may still be on their way when its exit is
    // reported: it has ended once its channel has closed too (or, where an
    // inner process that left the group holds the channel, a moment later).
    const channelClosed = new Promise((resolve) => this.#channel.once('close', resolve));
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    this.exited = exited.then(async (how) => {
      live.delete(this);
      this.#unwatch();
      await Promise.race([channelClosed, new Promise((resolve) => setTimeout(resolve, PIPE_DRAIN_MS))]);
      reader.stop();
      fs.rm(this.runFolder, { recursive: true, force: true }, () => {});
      this.#endHandler(how.code, how.signal);
    });
    // An inner process that left the group before the kill still holds the
    // other ends of these pipes, which would keep the application running and
    // that process waiting for a job: once the output already sent is read,
    // ours are closed, which ends its channel and so the process.
    child.once('exit', () =>
      setTimeout(() => {
        this.#channel.destroy();
        child.stdout.destroy();
        child.stderr.destroy();
        child.stdio[SANDBOX_INFO_FD]?.destroy();
      }, PIPE_DRAIN_MS).unref(),
    );
    child.on('error', () => killGroup(child));
    this.#ready = new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new ToolProcessError(`did not start within ${START_ALLOWANCE_MS} ms`)),
        START_ALLOWANCE_MS,
      );
      this.#endHandler = (code, signal) => {
        clearTimeout(timer);
        reject(new ToolProcessError(`ended while starting (${this.#how(code, signal)})`));
      };
      this.#refusedHandler = (reason) => {
        clearTimeout(timer);
        reject(new ToolProcessError(`was ended while starting: it sent ${reason}`));
      };
      this.#messageHandler = () => {
        clearTimeout(timer);
        resolve();
      };
    });
    this.#ready.catch(() => this.kill());
  }

  // Every message is checked against the protocol for the point the job is at.
  #receive(message) {
    const refusal = refusalOf(message, this.#stage);
    if (refusal) {
      this.#refuse(refusal);
      return;
    }
    if (message.kind === KIND.ready) this.#stage = 'ready';
    this.#messageHandler(message);
  }

  #refuse(reason) {
    this.#stage = 'refused';
    this.#refusedHandler(reason);
    this.kill();
  }

  #send(message, sent) {
    if (this.#channel.writable) this.#channel.write(encodeFrame(message), sent);
  }

  get alive() {
    return this.#child.exitCode === null && this.#child.signalCode === null;
  }

  // Resolves once the process is ready for its job; rejects when it is not.
  get started() {
    return this.#ready;
  }

  // The whole group, and the sandbox's first process: a sandbox killed while
  // it is still setting up can miss its parent's death signal, and its inner
  // processes (which may have left the group) would live on. Killing the first
  // process of the sandbox's process namespace ends every process in it.
  kill() {
    // Once bwrap has ended on its own, so has its sandbox, and the pid may
    // belong to another process by now.
    if (!this.alive) return;
    this.#killed = true;
    killGroup(this.#child);
    this.#killSandbox();
  }

  #readSandboxPid(info) {
    let text = '';
    info.setEncoding('utf8');
    // Read to its end: bwrap writes more after the pid, and a pipe closed
    // early would end bwrap itself, leaving its sandbox behind.
    info.on('data', (chunk) => {
      if (this.#sandboxPid !== 0) return;
      text += chunk;
      const pid = Number(/"child-pid"\s*:\s*(\d+)/.exec(text)?.[1]);
      if (!pid) return;
      this.#sandboxPid = pid;
      if (this.#killed) {
        this.#killSandbox();
        return;
      }
      this.#unwatch = sandboxWatch.watch(pid, this.limits, (over) => {
        this.#overLimitHandler(over);
        this.kill();
      });
    });
    info.on('error', () => {});
  }

  #killSandbox() {
    if (this.#sandboxPid === 0) return; // not known yet: killed once it is
    try {
      process.kill(this.#sandboxPid, 'SIGKILL');
    } catch {
      // already gone
    }
  }

  #how(code, signal) {
    const lastLines = this.#stderrTail.trim().split('\n').slice(-3).join(' | ');
    return `${signal ? `signal ${signal}` : `exit code ${code}`}${lastLines ? `: ${lastLines}` : ''}`;
  }

  // The failure's text with the limit behind it named, where one is.
  #withLimit(text, signal = null) {
    const limit = limitBehind({ text, signal }, this.limits, this.maxMemoryMB);
    return limit ? `${text} (stopped by ${limit})` : text;
  }

  // Hands one job over once the process is ready. Returns { done, stop, notify }.
  // The job ends with its answer, its failure, its deadline or stop(): then
  // the whole sandbox ends with it, and nothing more the process asks for is
  // served.
  start({ job, timeoutMs, onRequest, onOutput }) {
    let timer;
    let settle;
    let settled = false;
    const done = new Promise((resolve, reject) => {
      settle = (err, value) => {
        settle = () => {};
        settled = true;
        clearTimeout(timer);
        this.kill();
        if (err) reject(err);
        else resolve(value);
      };
    });
    const stop = (reason) => settle(new ToolProcessError(reason));
    const output = new OutputLines((line) => onOutput?.(line));
    this.#outputHandler = (text) => output.push(text);
    this.#endHandler = (code, signal) => {
      output.end();
      if (OUT_OF_MEMORY.test(this.#stderrTail)) {
        settle(
          new ToolProcessError(this.#withLimit(`ran out of memory (metadata.maxMemoryMB is ${this.maxMemoryMB})`)),
        );
        return;
      }
      settle(new ToolProcessError(this.#withLimit(`ended unexpectedly (${this.#how(code, signal)})`, signal)));
    };
    this.#refusedHandler = (reason) => settle(new ToolProcessError(`was ended: its process sent ${reason}`));
    this.#overLimitHandler = (over) => settle(new ToolProcessError(`was stopped by ${over}`));
    const answer = (requestId, reply) => {
      if (!settled) this.#send({ kind: KIND.reply, requestId, ...reply });
    };
    this.#ready
      .then(() => {
        if (settled) return;
        const moduleCopy = path.join(this.runFolder, path.basename(job.modulePath));
        fs.copyFileSync(job.modulePath, moduleCopy);
        fs.chmodSync(moduleCopy, 0o644);
        const limit = timeoutMs + LOAD_ALLOWANCE_MS;
        timer = setTimeout(() => stop(`timed out after ${timeoutMs} ms (metadata.defaultTimeout)`), limit);
        this.#stage = job.mode === MODE.inspect ? MODE.inspect : MODE.run;
        this.#messageHandler = (message) => {
          if (settled) return;
          switch (message.kind) {
            case KIND.request:
              Promise.resolve()
                .then(() => onRequest(message.request, message.payload))
                .then(
                  (result) => answer(message.requestId, { result: result ?? null }),
                  (err) => answer(message.requestId, { error: err.message }),
                );
              break;
            case KIND.metadata:
            case KIND.done:
              settle(null, message);
              break;
            case KIND.failed:
              settle(new ToolProcessError(this.#withLimit(`failed: ${message.message}`)));
              break;
            default:
              break;
          }
        };
        this.#send({ kind: KIND.job, job: { ...job, modulePath: moduleCopy } });
      })
      .catch((err) => stop(err instanceof ToolProcessError ? err.message : `could not be started: ${err.message}`));
    return {
      done,
      stop,
      // A message for the process's own child code (not an answer to a request);
      // sent() is called once it has been written.
      notify: (message, sent) => {
        if (!settled) this.#send(message, sent);
      },
    };
  }
}

// Hands out processes: a waiting one when its heap bound matches, else a new one.
export class ToolProcessPool {
  #runsFolder;
  #warmBounds;
  #readyPerBound;
  // bound -> the processes started for it that wait for a job, oldest first.
  #waiting = new Map();
  #holds;
  // The bounds for which a waiting process is starting.
  #starting = new Set();
  // The bounds that have served a job since the pool last rested: only these
  // keep readyPerBound waiting; the others keep one.
  #used = new Set();
  #restAfterMs;
  #restTimer;
  #stopped = false;

  // warmBounds: the heap bounds (MB) for which processes are kept started;
  // readyPerBound: how many wait for each bound in use; restAfterMs: how long
  // after the pool's last job they are kept. holds: what holds a tool process
  // here; by default found out on first use (toolProcessHolds()), since trying
  // the sandbox takes a moment.
  constructor({ runsFolder, warmBounds, readyPerBound = 1, restAfterMs = REST_AFTER_MS, holds }) {
    this.#runsFolder = runsFolder;
    this.#warmBounds = new Set(warmBounds);
    this.#readyPerBound = Math.max(1, readyPerBound);
    this.#restAfterMs = restAfterMs;
    this.#holds = holds;
  }

  // Why no tool process can start here; null when they can.
  get refusal() {
    return this.holds.allowed ? null : this.holds.summary;
  }

  get holds() {
    this.#holds ??= toolProcessHolds();
    return this.#holds;
  }

  // Starts waiting processes for a bound until enough wait. They start one
  // after another: on a machine with few processors, starting them side by
  // side makes none ready sooner and crowds out the runs and the browser.
  warm(maxMemoryMB) {
    if (this.#stopped || !this.#warmBounds.has(maxMemoryMB) || this.#starting.has(maxMemoryMB) || !this.holds.allowed)
      return;
    const waiting = this.#waitingFor(maxMemoryMB);
    if (waiting.length >= (this.#used.has(maxMemoryMB) ? this.#readyPerBound : 1)) return;
    const fresh = new ToolProcess(this.#runsFolder, maxMemoryMB, this.holds);
    waiting.push(fresh);
    this.#starting.add(maxMemoryMB);
    fresh.exited.then(() => {
      const at = waiting.indexOf(fresh);
      if (at >= 0) waiting.splice(at, 1);
    });
    // A process that cannot start stops the filling; the next run tries again.
    fresh.started.then(
      () => {
        this.#starting.delete(maxMemoryMB);
        this.warm(maxMemoryMB);
      },
      () => this.#starting.delete(maxMemoryMB),
    );
  }

  #waitingFor(maxMemoryMB) {
    let waiting = this.#waiting.get(maxMemoryMB);
    if (!waiting) this.#waiting.set(maxMemoryMB, (waiting = []));
    return waiting;
  }

  // job: what run-child.mjs does (mode "inspect" or "run" and its inputs).
  // onRequest(kind, payload) -> Promise of the answer, for the process's requests
  // ("call" for this.call). Returns { done: Promise of the child's answer, stop(reason), notify(message) }.
  start({ job, maxMemoryMB, timeoutMs, onRequest, onOutput }) {
    if (!this.holds.allowed) {
      const refused = Promise.reject(new ToolRunsRefused(this.holds.summary));
      return { done: refused, stop() {}, notify() {} };
    }
    const waiting = this.#waitingFor(maxMemoryMB);
    let toolProcess;
    while (waiting.length > 0 && !toolProcess?.alive) toolProcess = waiting.shift();
    if (!toolProcess?.alive) toolProcess = new ToolProcess(this.#runsFolder, maxMemoryMB, this.holds);
    const handle = toolProcess.start({ job, timeoutMs, onRequest, onOutput });
    this.#used.add(maxMemoryMB);
    this.#restLater();
    // The replacement starts now, not when this run ends: a call that follows
    // at once must not wait for it.
    this.warm(maxMemoryMB);
    return handle;
  }

  #restLater() {
    clearTimeout(this.#restTimer);
    this.#restTimer = setTimeout(() => this.#rest(), this.#restAfterMs);
    this.#restTimer.unref();
  }

  // Back to one waiting process per bound; the newest go first.
  #rest() {
    this.#used.clear();
    for (const waiting of this.#waiting.values()) {
      for (const toolProcess of waiting.splice(1)) toolProcess.kill();
    }
  }

  stopWaiting() {
    this.#stopped = true;
    clearTimeout(this.#restTimer);
    for (const waiting of this.#waiting.values()) {
      for (const toolProcess of waiting) toolProcess.kill();
    }
    this.#waiting.clear();
  }
}

// How many processes wait per heap bound in use: as many as the free memory
// allows at the resident size of a waiting process, at least one, and at most
// eight, which covers a burst of calls while the pool refills one at a time
// (each start takes a few times a bare Node.js start).
export function readyProcessCount(freeBytes, { perProcessBytes = 64 * 1024 * 1024, share = 0.05, most = 8 } = {}) {
  return Math.min(most, Math.max(1, Math.floor((freeBytes * share) / perProcessBytes)));
}
