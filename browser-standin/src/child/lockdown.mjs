// Closes the ways out of a tool process before any tool code loads: fetch and
// the HTTP dispatcher behind it are guarded, and tool code gets a process object
// and a console of its own, because the real ones lead to the parent's channel,
// to raw sockets (the stream constructors of stdout and stderr), to other
// processes (kill, the debugger) and to the built-in modules past the import
// hooks (getBuiltinModule).
import { Console } from 'node:console';
import process from 'node:process';
import { Writable } from 'node:stream';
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

// Writes through at once (pipes are written synchronously on POSIX), so that
// nothing printed is lost when the process ends after its answer.
function passTo(stream) {
  return new Writable({
    write(chunk, encoding, callback) {
      stream.write(chunk, encoding);
      callback();
    },
  });
}

function bound(fn) {
  return (...args) => fn.apply(process, args);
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
    emitWarning: bound(process.emitWarning),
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
    value: guardFetch(relayedFetch(relay), currentBounds), writable: false, configurable: false, enumerable: true,
  });
  // Other ways out that newer Node versions offer as globals.
  for (const name of ['WebSocket', 'EventSource']) delete globalThis[name];

  const stdout = passTo(process.stdout);
  const stderr = passTo(process.stderr);
  const toolConsole = new Console({ stdout, stderr });
  for (const [name, value] of [['process', toolProcessObject(stdout, stderr)], ['console', toolConsole]]) {
    Object.defineProperty(globalThis, name, { value, writable: false, configurable: false, enumerable: false });
  }
}
