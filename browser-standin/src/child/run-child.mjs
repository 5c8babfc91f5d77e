// The process in which one tool module is loaded and, when asked, run. Started by
// the application with Node's permission model: it reads only this folder and the
// tool's module, writes no files and starts no processes.
import { register } from 'node:module';
import { pathToFileURL } from 'node:url';
import { guardFetch } from './guarded-fetch.mjs';
import { bindPages } from './page-binding.mjs';
import { makePages } from './pages.mjs';

const send = process.send.bind(process);
const pendingCalls = new Map();
let nextCallId = 1;
const pendingPageOps = new Map();
let nextPageOpId = 1;
let pageEventHandler = () => {};

// The page operations of a puppeteer tool go to the application, which holds the pages.
const pageChannel = {
  request(op, args) {
    return new Promise((resolve, reject) => {
      const id = String(nextPageOpId++);
      pendingPageOps.set(id, { resolve, reject });
      send({ kind: 'page', id, op, args });
    });
  },
  onEvent(handler) {
    pageEventHandler = handler;
  },
};

register('./hooks.mjs', import.meta.url);
// The permission model does not cover this way to the built-in modules.
delete process.getBuiltinModule;
process.on('disconnect', () => process.exit(1));

function describe(err) {
  if (err instanceof Error) return err.name && err.name !== 'Error' ? `${err.name}: ${err.message}` : err.message;
  return String(err);
}

function finish(message) {
  send(message, () => process.exit(0));
}

// What the application passes on: the documented output object, or a plain
// value turned into one text item.
function toOutput(value) {
  if (value !== null && typeof value === 'object' && Array.isArray(value.content)) return value;
  if (value === undefined || value === null) return { content: [] };
  if (typeof value === 'string') return { content: [{ type: 'text', text: value }] };
  const output = { content: [{ type: 'text', text: JSON.stringify(value) }] };
  if (typeof value === 'object' && !Array.isArray(value)) output.structuredContent = value;
  return output;
}

function jsonCopy(value, what) {
  let text;
  try {
    text = JSON.stringify(value);
  } catch (err) {
    throw new Error(`${what} cannot be written as JSON: ${err.message}`);
  }
  return text === undefined ? null : JSON.parse(text);
}

function callTool(children) {
  return (name, params = {}) => new Promise((resolve, reject) => {
    const callId = String(nextCallId++);
    pendingCalls.set(callId, { name, children, resolve, reject });
    send({ kind: 'call', callId, name, params: jsonCopy(params, 'the parameters of this.call') });
  });
}

async function loadModule(modulePath) {
  return import(pathToFileURL(modulePath).href);
}

async function inspect(job) {
  const mod = await loadModule(job.modulePath);
  finish({
    kind: 'metadata',
    metadata: jsonCopy(mod.metadata ?? null, 'metadata'),
    hasMain: typeof mod.main === 'function',
  });
}

async function run(job) {
  globalThis.fetch = guardFetch(globalThis.fetch, job.bounds);
  if (job.pages) bindPages(makePages(pageChannel));
  const mod = await loadModule(job.modulePath);
  if (typeof mod.main !== 'function') throw new Error('the module does not export a function main');
  const children = { results: [] };
  const context = { settings: job.settings, call: callTool(children), children };
  if (job.parentSettings !== undefined) context.parent = { settings: job.parentSettings };
  send({ kind: 'started' });
  const value = await mod.main.call(context, job.params);
  finish({ kind: 'done', output: jsonCopy(toOutput(value), 'the output of main') });
}

process.on('message', (message) => {
  if (message.kind === 'job') {
    const work = message.job.mode === 'inspect' ? inspect(message.job) : run(message.job);
    work.catch((err) => finish({ kind: 'failed', message: describe(err) }));
    return;
  }
  if (message.kind === 'pageResult') {
    const op = pendingPageOps.get(message.id);
    if (!op) return;
    pendingPageOps.delete(message.id);
    if (message.error === undefined) op.resolve(message.result);
    else op.reject(new Error(message.error));
    return;
  }
  if (message.kind === 'pageEvent') {
    pageEventHandler(message.event);
    return;
  }
  if (message.kind === 'callResult') {
    const call = pendingCalls.get(message.callId);
    if (!call) return;
    pendingCalls.delete(message.callId);
    const entry = { name: call.name, status: message.error === undefined ? 'completed' : 'failed', taskId: message.callId };
    if (message.error === undefined) {
      entry.output = message.output;
      call.children.results.push(entry);
      call.resolve(message.output);
    } else {
      entry.error = message.error;
      call.children.results.push(entry);
      call.reject(new Error(message.error));
    }
  }
});
