// The process in which one tool module is loaded and, when asked, run; it serves
// one job and ends. Started by the application with Node's permission model (it
// reads only this folder and its own run folder, writes no files and starts no
// processes), often before the job is known: it locks itself down, registers the
// import hooks and reports ready, and only then does tool code load.
import { register } from 'node:module';
import { pathToFileURL } from 'node:url';
import { channel } from './channel.mjs';
import { importWithPlace } from './load-place.mjs';
import { KIND, MAX_ANSWER_BYTES, MODE, REQUEST } from './process-protocol.mjs';
import { lockDown, setNetworkBounds } from './lockdown.mjs';
import { bindPages } from './page-binding.mjs';
import { makePages } from './pages.mjs';
// Loaded now, with everything it imports, so that tool code finds it ready.
import './sandbox.mjs';

// A puppeteer tool's page operations go to the application, which holds the
// pages and applies the navigation rules; its page events come back the same way.
const pageChannel = Object.freeze({
  request: (op, args) => channel.request(REQUEST.page, { op, args }),
  onEvent(handler) {
    channel.onEvent((message) => {
      if (message.kind === KIND.pageEvent) handler(message.event);
    });
  },
});

function describe(err) {
  if (err instanceof Error) return err.name && err.name !== 'Error' ? `${err.name}: ${err.message}` : err.message;
  return String(err);
}

function finish(message) {
  channel.send(message, () => channel.exit(0));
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

function jsonCopy(value, what, limit = Infinity) {
  let text;
  try {
    text = JSON.stringify(value);
  } catch (err) {
    if (err instanceof RangeError) throw new Error(`${what} is too large (the limit is ${limit} bytes of JSON)`);
    throw new Error(`${what} cannot be written as JSON: ${err.message}`);
  }
  if (text === undefined) return null;
  const size = Buffer.byteLength(text);
  if (size > limit) throw new Error(`${what} is too large: ${size} bytes of JSON, the limit is ${limit}`);
  return JSON.parse(text);
}

let nextCallNumber = 1;

function callTool(children) {
  return async (name, params = {}) => {
    const taskId = String(nextCallNumber++);
    const entry = { name, status: 'completed', taskId };
    try {
      const output = await channel.request(REQUEST.call, {
        name,
        params: jsonCopy(params, 'the parameters of this.call'),
      });
      children.results.push({ ...entry, output });
      return output;
    } catch (err) {
      children.results.push({ ...entry, status: 'failed', error: err.message });
      throw err;
    }
  };
}

async function inspect(job) {
  const mod = await importWithPlace(pathToFileURL(job.modulePath).href);
  finish({
    kind: KIND.metadata,
    metadata: jsonCopy(mod.metadata ?? null, 'metadata'),
    hasMain: typeof mod.main === 'function',
  });
}

async function run(job) {
  setNetworkBounds(job.bounds);
  if (job.pages) bindPages(makePages(pageChannel));
  const mod = await importWithPlace(pathToFileURL(job.modulePath).href);
  if (typeof mod.main !== 'function') throw new Error('the module does not export a function main');
  const children = { results: [] };
  const context = { settings: job.settings, call: callTool(children), children };
  if (job.parentSettings !== undefined) context.parent = { settings: job.parentSettings };
  const value = await mod.main.call(context, job.params);
  finish({ kind: KIND.done, output: jsonCopy(toOutput(value), 'the answer of main', MAX_ANSWER_BYTES) });
}

let busy = false;
channel.onEvent((message) => {
  if (message.kind !== KIND.job || busy) return;
  busy = true;
  const work = message.job.mode === MODE.inspect ? inspect(message.job) : run(message.job);
  work.catch((err) => finish({ kind: KIND.failed, message: describe(err) }));
});

// fetch goes through the application, the process's only way out.
await lockDown({ relay: (payload) => channel.request(REQUEST.fetch, payload) });
register('./hooks.mjs', import.meta.url);
channel.send({ kind: KIND.ready });
