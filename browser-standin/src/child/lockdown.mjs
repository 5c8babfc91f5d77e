// Closes the ways out of a tool process before any tool code loads: fetch and
// the HTTP dispatcher behind it are guarded, and tool code gets a process object
// and a console of its own, because the real ones lead to the parent's channel,
// to raw sockets (the stream constructors of stdout and stderr), to other
// processes (kill, the debugger) and to the built-in modules past the import
// hooks (getBuiltinModule). Nothing the tool is given calls into the real
// process through a function that tool code can replace: the process's own
// functions are called through Reflect.apply taken now, standard output is
// written to its descriptor directly, and the methods of the prototypes under
// the real process and its streams (events, streams, functions) are held: a
// tool may still give its own objects methods of those names, but not replace
// the ones the real process and its streams use, which would hand their
// callers (the real process among them) to tool code.
import { Console } from 'node:console';
import EventEmitter from 'node:events';
import fs from 'node:fs';
import process from 'node:process';
import stream, { Writable } from 'node:stream';
import { guardDispatcher, guardFetch } from './guarded-fetch.mjs';
import { relayedFetch } from './relayed-fetch.mjs';

const DISPATCHER = Symbol.for('undici.globalDispatcher.1');
const CLOSED = Object.freeze({ networkEnabled: false, domainsAllowed: [] });
let networkBounds = CLOSED;
let boundsSet = false;

// The network bounds of the run; set once, from the job, before the tool loads.
export function setNetworkBounds({ networkEnabled, domainsAllowed }) {
  if (boundsSet) throw new Error('the network bounds are already set');
  boundsSet = true;
  networkBounds = Object.freeze({ networkEnabled: networkEnabled === true, domainsAllowed: [...domainsAllowed] });
}

const apply = Reflect.apply;
const defineProperty = Object.defineProperty;
const writeSync = fs.writeSync;
const sleepOn = new Int32Array(new SharedArrayBuffer(4));

// Writes everything to a descriptor at once, so that nothing printed is lost
// when the process ends after its answer; a full pipe is waited out.
function writeAll(fd, bytes) {
  let at = 0;
  while (at < bytes.length) {
    try {
      at += apply(writeSync, fs, [fd, bytes, at, bytes.length - at]);
    } catch (err) {
      if (err.code !== 'EAGAIN') return;
      Atomics.wait(sleepOn, 0, 0, 5);
    }
  }
}

function passTo(fd) {
  return new Writable({
    write(chunk, encoding, callback) {
      writeAll(fd, typeof chunk === 'string' ? Buffer.from(chunk, encoding) : chunk);
      callback();
    },
  });
}

function bound(fn) {
  return (...args) => apply(fn, process, args);
}

// A warning as Node prints it, without the real process's warning event.
function emitWarning(warning, type = 'Warning') {
  const text =
    warning instanceof Error
      ? `${warning.name}: ${warning.message}`
      : `${typeof type === 'string' ? type : 'Warning'}: ${warning}`;
  writeAll(2, Buffer.from(`(node:${process.pid}) ${text}\n`));
}

// Makes each method of prototype keep its value: reading it gives the method,
// and assigning it on an object that inherits it gives that object a method
// of its own (as a plain assignment would), but the prototype's stays.
function holdMethods(prototype) {
  for (const name of Reflect.ownKeys(prototype)) {
    const descriptor = Object.getOwnPropertyDescriptor(prototype, name);
    if (typeof descriptor.value !== 'function' || !descriptor.configurable || name === 'constructor') continue;
    const method = descriptor.value;
    defineProperty(prototype, name, {
      get() {
        return method;
      },
      set(value) {
        if (this === prototype)
          throw new TypeError(`${String(name)} of this prototype cannot be replaced in a tool process`);
        defineProperty(this, name, { value, writable: true, configurable: true, enumerable: true });
      },
      enumerable: descriptor.enumerable,
      configurable: false,
    });
  }
}

// The prototypes under the real process and the streams it owns.
function heldPrototypes() {
  const prototypes = new Set([EventEmitter.prototype, Function.prototype, Object.getPrototypeOf(process)]);
  for (const Class of [
    stream.Stream,
    stream.Readable,
    stream.Writable,
    stream.Duplex,
    stream.Transform,
    stream.PassThrough,
  ]) {
    prototypes.add(Class.prototype);
  }
  return prototypes;
}

function toolProcessObject(stdout, stderr) {
  const hrtime = bound(process.hrtime);
  hrtime.bigint = bound(process.hrtime.bigint);
  return Object.freeze({
    env: Object.freeze({ ...process.env }),
    argv: Object.freeze([process.argv[0]]),
    platform: process.platform,
    arch: process.arch,
    version: process.version,
    versions: Object.freeze({ ...process.versions }),
    pid: process.pid,
    stdout,
    stderr,
    nextTick: bound(process.nextTick),
    hrtime: Object.freeze(hrtime),
    memoryUsage: bound(process.memoryUsage),
    uptime: bound(process.uptime),
    cwd: bound(process.cwd),
    emitWarning,
  });
}

// relay(payload) -> Promise: the application's side of fetch (relayed-fetch.mjs).
export async function lockDown({ relay }) {
  // fetch loads its HTTP stack, and with it the global dispatcher, on first use.
  await (await fetch('data:,')).arrayBuffer();
  const realDispatcher = globalThis[DISPATCHER];
  if (typeof realDispatcher?.dispatch !== 'function') throw new Error('the HTTP dispatcher cannot be guarded');
  const currentBounds = () => networkBounds;
  globalThis[DISPATCHER] = guardDispatcher(realDispatcher, currentBounds);
  Object.defineProperty(globalThis, 'fetch', {
    value: guardFetch(relayedFetch(relay), currentBounds),
    writable: false,
    configurable: false,
    enumerable: true,
  });
  // Other ways out that newer Node versions offer as globals.
  for (const name of ['WebSocket', 'EventSource']) delete globalThis[name];

  for (const prototype of heldPrototypes()) holdMethods(prototype);
  const stdout = passTo(1);
  const stderr = passTo(2);
  const toolConsole = new Console({ stdout, stderr });
  for (const [name, value] of [
    ['process', toolProcessObject(stdout, stderr)],
    ['console', toolConsole],
  ]) {
    Object.defineProperty(globalThis, name, { value, writable: false, configurable: false, enumerable: false });
  }
}
