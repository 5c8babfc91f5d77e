// Whole-process benchmark. One Node client, the same for every peer, speaks
// JSON-RPC lines over standard streams to:
//   floor      bench/floor/floor_responder.c: answers lines without parsing JSON
//   reference  reference_server.mjs: the same eleven tools on the MCP TypeScript SDK
//   pagewright the real binary, with the fake browser application on its pipe
// and prints one Markdown table of medians and ratios, with the targets.
//
// A further table drives pagewright with the stand-in browser application
// (browser-standin/, found next to the pagewright binary) and a trivial
// installed javascript tool.
//
//   node bench.mjs [--build DIR] [--pagewright BINARY] [--quick] [--big-only | --small-only | --shapes-only | --standin-only | --lookalikes-only]
//
// DIR is a build folder configured with -DPAGEWRIGHT_BENCH=ON (default
// build-bench at the repository root); BINARY replaces its pagewright, to
// compare builds.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freshHome } from '../../tests/e2e/support/home.mjs';
import { startFakeBrowser as startTestFakeBrowser } from '../../tests/e2e/support/server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const quick = args.includes('--quick');
const bigOnly = args.includes('--big-only');
const smallOnly = args.includes('--small-only');
// Only the rows of answers that are not script output (memory per answer).
const shapesOnly = args.includes('--shapes-only');
const standinOnly = args.includes('--standin-only');
// Only the two images that differ in what looks like long numbers.
const lookalikesOnly = args.includes('--lookalikes-only');
const buildDir = resolve(option('--build', join(here, '..', '..', 'build-bench')));
const binaries = {
  pagewright: option('--pagewright', join(buildDir, 'pagewright')),
  fakeBrowser: join(buildDir, 'tests', 'unit', 'bin', 'fake_browser'),
  floor: join(buildDir, 'bench', 'floor_responder'),
  readyBrowser: join(buildDir, 'bench', 'ready_browser'),
};

const MB = 1000 * 1000;
const counts = quick
  ? { startups: 5, rounds: 3, pings: 200, lists: 50, calls: 200, warmup: 100, toolCalls: 11 }
  : { startups: 15, rounds: 6, pings: 500, lists: 150, calls: 500, warmup: 300, toolCalls: 41 };
const bigSizes = [1, 4, 16, 20, 64].map((n) => n * MB);
const bigReps = (size) => (quick ? 3 : size <= 4 * MB ? 21 : size <= 20 * MB ? 11 : 7);

// ---- Measuring helpers ------------------------------------------------------

const now = () => process.hrtime.bigint();
const micros = (t0, t1) => Number(t1 - t0) / 1000;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
function procStatus(pid, field) {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const match = text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return match ? Number(match[1]) * 1024 : NaN;
}
// Resets the process's peak resident size to its current one.
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');

// A child process spoken to in lines. Answers are matched by arrival: the
// client keeps one request in flight.
class LineChild {
  constructor(command, argv, env) {
    this.child = spawn(command, argv, { env, stdio: ['pipe', 'pipe', 'ignore'] });
    this.child.stdin.on('error', () => {});
    this.chunks = [];
    this.size = 0;
    this.newline = false; // whether a line feed is among the chunks
    this.expect = null; // a byte count, or null for "up to the next line feed"
    this.done = null;
    this.child.stdout.on('data', (chunk) => this.onData(chunk));
    this.exited = new Promise((r) => this.child.on('exit', r));
  }

  get pid() {
    return this.child.pid;
  }

  onData(chunk) {
    if (chunk.length > 0) {
      this.chunks.push(chunk);
      this.size += chunk.length;
      if (!this.newline && chunk.indexOf(10) >= 0) this.newline = true;
    }
    if (this.done === null) return;
    const complete = this.expect !== null ? this.size >= this.expect : this.newline;
    if (!complete) return;
    const all = this.chunks.length === 1 ? this.chunks[0] : Buffer.concat(this.chunks, this.size);
    const end = this.expect !== null ? this.expect : all.indexOf(10) + 1;
    const rest = all.subarray(end);
    this.chunks = rest.length ? [rest] : [];
    this.size = rest.length;
    this.newline = rest.indexOf(10) >= 0;
    const done = this.done;
    this.done = null;
    done(all.subarray(0, end));
  }

  // Writes `bytes` and resolves with the next line (or the next `expect`
  // bytes) and the time it took in microseconds.
  exchange(bytes, expect = null) {
    return new Promise((resolvePromise) => {
      this.expect = expect;
      const t0 = now();
      this.done = (answer) => resolvePromise({ answer, us: micros(t0, now()) });
      this.child.stdin.write(bytes);
      if (this.size > 0) this.onData(Buffer.alloc(0));
    });
  }

  async close() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}

let nextId = 1;
const requestLine = (method, params) =>
  JSON.stringify(params === undefined ? { jsonrpc: '2.0', id: nextId++, method } : { jsonrpc: '2.0', id: nextId++, method, params }) + '\n';
const initializeLine = () =>
  requestLine('initialize', { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
const initializedLine = JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n';

async function request(peer, method, params) {
  const { answer, us } = await peer.exchange(requestLine(method, params));
  const message = JSON.parse(answer);
  if (!message.result) throw new Error(`${method}: ${answer.toString().slice(0, 300)}`);
  return { message, us, answer };
}

// ---- The peers ----------------------------------------------------------------

// The end-to-end tests' fresh home (the variables that point pagewright and
// the fake browser application into a throw-away folder), without their copy
// of pagewright: the peers run the binaries of the build measured.
const makeEnvironment = () => freshHome({ prefix: 'pw-bench-', serverCopy: false });

// The fake browser application of the build measured, recording nothing.
const startFakeBrowser = (environment, script) =>
  startTestFakeBrowser(environment, script, { binary: binaries.fakeBrowser, record: false });

function makePeers(environment, toolsListFile) {
  return {
    floor: () => new LineChild(binaries.floor, toolsListFile ? [toolsListFile] : [], environment.env),
    reference: () => new LineChild(process.execPath, [join(here, 'reference_server.mjs')], environment.env),
    pagewright: () => new LineChild(binaries.pagewright, [], environment.env),
  };
}
const names = ['floor', 'reference', 'pagewright'];

// ---- The measurements ------------------------------------------------------------

// pagewright's tools/list result, exactly as written, for the floor to send.
async function captureToolsList(environment) {
  const peer = makePeers(environment).pagewright();
  await peer.exchange(initializeLine());
  peer.child.stdin.write(initializedLine);
  const { answer } = await request(peer, 'tools/list');
  await peer.close();
  const text = answer.toString().trimEnd();
  const start = text.indexOf('"result":') + '"result":'.length;
  return text.slice(start, -1);
}

// Time from spawn to the initialize answer, the request written at once.
async function measureStartups(peers) {
  const samples = Object.fromEntries(names.map((n) => [n, []]));
  for (let i = 0; i < counts.startups; ++i) {
    for (const name of names) {
      const t0 = now();
      const peer = peers[name]();
      const { answer } = await peer.exchange(initializeLine());
      samples[name].push(micros(t0, now()) / 1000);
      if (!JSON.parse(answer).result) throw new Error(`${name}: initialize failed`);
      await peer.close();
    }
  }
  return samples;
}

// Ping and tools/list round trips, one request in flight, the peers taking
// turns request by request so that they share the machine's ups and downs;
// then resident memory.
async function measureSmallRequests(peers) {
  const running = Object.fromEntries(names.map((n) => [n, peers[n]()]));
  const ping = Object.fromEntries(names.map((n) => [n, []]));
  const list = Object.fromEntries(names.map((n) => [n, []]));
  for (const name of names) {
    const peer = running[name];
    await peer.exchange(initializeLine());
    peer.child.stdin.write(initializedLine);
    for (let i = 0; i < counts.warmup; ++i) {
      await request(peer, 'ping');
      if (i % 4 === 0) await request(peer, 'tools/list');
    }
  }
  for (let i = 0; i < counts.rounds * counts.pings; ++i) {
    for (const name of names) ping[name].push((await request(running[name], 'ping')).us);
  }
  for (let i = 0; i < counts.rounds * counts.lists; ++i) {
    for (const name of names) {
      const { message, us } = await request(running[name], 'tools/list');
      if (message.result.tools.length !== 11) throw new Error(`${name}: ${message.result.tools.length} tools`);
      list[name].push(us);
    }
  }
  const rss = Object.fromEntries(names.map((n) => [n, procStatus(running[n].pid, 'VmRSS')]));
  return { ping, list, rss, running };
}

// call_tool answered at once by the fake browser application, against the
// same process's ping, taking turns.
async function measureSmallCall(peer) {
  const call = () => request(peer, 'tools/call', { name: 'call_tool', arguments: { name: 'echo', params: {} } });
  for (let i = 0; i < counts.warmup; ++i) await call();
  const calls = [];
  const pings = [];
  for (let i = 0; i < counts.calls * counts.rounds; ++i) {
    const { message, us } = await call();
    if (message.result.content[0].text !== 'ok') throw new Error(`call_tool: ${JSON.stringify(message)}`);
    calls.push(us);
    pings.push((await request(peer, 'ping')).us);
  }
  return { calls, pings, rss: procStatus(peer.pid, 'VmRSS') };
}

// The benchmark's own browser application: its answer to each call_tool is
// sealed before the request comes ("prepared <id>" on its standard output).
async function startReadyBrowser(environment, image, result) {
  const dataPath = join(environment.root, 'answer.txt');
  writeFileSync(dataPath, result ?? image);
  const child = spawn(binaries.readyBrowser, [result ? '--result' : '--data', dataPath], { env: environment.env, stdio: ['pipe', 'pipe', 'inherit'] });
  child.stdin.on('error', () => {});
  let out = '';
  let prepared = 0;
  let wake = null;
  child.stdout.setEncoding('utf8');
  await new Promise((resolvePromise, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      prepared = (out.match(/^prepared /gm) ?? []).length;
      if (out.includes('ready\n')) resolvePromise();
      if (wake) wake();
    });
    child.on('exit', (code) => reject(new Error(`ready browser exited with ${code}`)));
  });
  return {
    // Has the next answer prepared, now that nothing is being timed.
    prepare: async () => {
      const count = prepared + 1;
      child.stdin.write('\n');
      while (prepared < count) await new Promise((r) => (wake = r));
    },
    stop: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.on('exit', r));
      child.kill();
      await exited;
    },
  };
}

// CPU time the process has used so far, in milliseconds (user and system,
// its ended threads included; /proc counts in ticks of 10 ms).
function cpuMs(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

// The base64 text of random bytes: "e" or "E" followed by three digits, the
// start of what reads as a long number's exponent outside a string, comes
// every few thousand characters in it.
const randomImage = (size) => randomBytes(size).toString('base64');
const LOOKS_LIKE_EXPONENT = /[eE][+-]?[0-9]{3}/g;
// The same text with every "e" made "g" and every "E" made "A": of the same
// size, still canonical base64 (neither can be a last character that padding
// constrains where the others could not), and without any such run.
const withoutExponents = (image) => image.replace(/e/g, 'g').replace(/E/g, 'A');

// A fresh pagewright whose every call_tool is answered with `image`, from the
// benchmark's ready browser application (or, with `sealing`, from the fake
// one, which seals each answer after the request comes). The first call
// connects and is checked.
async function openImagePeer(image, sealing = false) {
  const environment = makeEnvironment();
  const browser = sealing
    ? await startFakeBrowser(environment, {
        methods: { call_tool: [{ result: { content: [{ type: 'image', mimeType: 'image/png', data: image }] } }] },
      })
    : await startReadyBrowser(environment, image);
  const peer = makePeers(environment).pagewright();
  const close = async () => {
    await peer.close();
    await browser.stop();
    environment.cleanup();
  };
  try {
    await peer.exchange(initializeLine());
    peer.child.stdin.write(initializedLine);
    const call = () => peer.exchange(requestLine('tools/call', { name: 'call_tool', arguments: { name: 'shot', params: {} } }));
    const first = await call();
    const item = JSON.parse(first.answer).result?.content?.[0];
    if (item?.type !== 'image' || item.data !== image) throw new Error(`image of ${image.length} base64 bytes not forwarded intact`);
    return {
      peer,
      answerBytes: first.answer.length,
      prepare: () => (sealing ? undefined : browser.prepare()),
      // One timed call: wall time in microseconds, the server's CPU time in milliseconds.
      call: async () => {
        const cpu0 = cpuMs(peer.pid);
        const { answer, us } = await call();
        if (Math.abs(answer.length - first.answer.length) > 4) throw new Error('answer size changed');
        return { us, cpu: cpuMs(peer.pid) - cpu0 };
      },
      close,
    };
  } catch (err) {
    await close();
    throw err;
  }
}

// One call_tool whose answer carries an image of `size` bytes, forwarded
// from the browser application's pipe to the client by a fresh pagewright.
// With `sealing` the fake browser application seals each answer after the
// request came, and its work is timed too. Peak resident size is per call.
async function measureBigCall(size, cat, sealing = false) {
  const image = randomImage(size);
  const open = await openImagePeer(image, sealing);
  try {
    const catBytes = Buffer.alloc(open.answerBytes, 'A');
    catBytes[catBytes.length - 1] = 10;
    const times = [];
    const catTimes = [];
    const peaks = [];
    // pagewright and cat take turns, so that they share the machine's ups and downs.
    for (let i = 0; i < bigReps(size); ++i) {
      await open.prepare();
      resetPeak(open.peer.pid);
      times.push((await open.call()).us);
      peaks.push(procStatus(open.peer.pid, 'VmHWM'));
      catTimes.push((await cat.exchange(catBytes, catBytes.length)).us);
    }
    return {
      size,
      sealing,
      payload: image.length,
      answerBytes: open.answerBytes,
      us: median(times),
      catUs: median(catTimes),
      peak: Math.max(...peaks),
    };
  } finally {
    await open.close();
  }
}

// Two pagewrights side by side, taking turns call by call with each other and
// with cat: one forwards an image whose base64 holds "e" and three digits
// (as random base64 does), the other the same text without them. The long
// numbers that only a slower reading takes look so outside strings only.
async function measureLookalikeImages(size, cat) {
  const image = randomImage(size);
  const runs = image.match(LOOKS_LIKE_EXPONENT)?.length ?? 0;
  const plain = withoutExponents(image);
  if (runs === 0 || plain.match(LOOKS_LIKE_EXPONENT) !== null) throw new Error('the two images do not differ as intended');
  const peers = { lookalike: await openImagePeer(image), plain: await openImagePeer(plain) };
  try {
    const catBytes = Buffer.alloc(peers.plain.answerBytes, 'A');
    catBytes[catBytes.length - 1] = 10;
    const samples = { lookalike: [], plain: [] };
    const cpu = { lookalike: 0, plain: 0 };
    const catTimes = [];
    const reps = quick ? 5 : 31;
    for (let i = 0; i < reps; ++i) {
      // Which goes first alternates, so that neither always follows cat.
      for (const name of i % 2 ? ['plain', 'lookalike'] : ['lookalike', 'plain']) {
        await peers[name].prepare();
        const { us, cpu: ms } = await peers[name].call();
        samples[name].push(us);
        cpu[name] += ms;
      }
      catTimes.push((await cat.exchange(catBytes, catBytes.length)).us);
    }
    return {
      size,
      runs,
      answerBytes: peers.plain.answerBytes,
      catUs: median(catTimes),
      lookalike: { us: median(samples.lookalike), cpu: cpu.lookalike / reps },
      plain: { us: median(samples.plain), cpu: cpu.plain / reps },
    };
  } finally {
    await peers.lookalike.close();
    await peers.plain.close();
  }
}

function lookalikeTable(r) {
  const cpuRatio = r.lookalike.cpu / r.plain.cpu;
  const row = (what, m) =>
    `| ${what} | ${fmt(m.us / 1000)} ms | ${ratio(m.us / r.catUs)} | ${fmt(m.cpu)} ms |`;
  return [
    `| ${r.size / MB} MB image, ${fmt(r.answerBytes / MB)} MB answer | pagewright | ÷ cat (${fmt(r.catUs / 1000)} ms) | server CPU per call |`,
    '|---|---:|---:|---:|',
    row(`base64 holding "e" and three digits (${r.runs} times)`, r.lookalike),
    row('the same text without them', r.plain),
    `| CPU, with ÷ without | | | ${ratio(cpuRatio)} (target ≤ 1.15×: ${verdict(cpuRatio <= 1.15)}) |`,
  ];
}

// Answers of about `size` bytes of JSON that are not script output, so that
// pagewright parses them and passes their JSON text on as one text item:
// the shapes whose parsed values cost the most memory per byte. Each is
// written as pagewright writes it (keys in order, compact), so that the
// text the client gets must equal it.
const answerShapes = {
  'array of small numbers': (size) => `[${Array(Math.floor(size / 2)).fill('0').join(',')}]`,
  'array of short strings': (size) => {
    const items = [];
    for (let i = 0, n = 0; n < size; ++i, n += 9) items.push(`"w${String(i % 100000).padStart(5, '0')}"`);
    return `[${items.join(',')}]`;
  },
  'object-heavy': (size) => {
    const items = [];
    for (let i = 0, n = 0; n < size; i++) {
      const item = `{"id":${i % 1000},"name":"n${i % 100}","ok":true,"tags":["a","b"]}`;
      items.push(item);
      n += item.length + 1;
    }
    return `{"items":[${items.join(',')}],"total":${items.length}}`;
  },
};

// Peak resident size while one call_tool whose answer is `result` is
// forwarded by a fresh pagewright.
async function measureShapeCall(shape, size) {
  const environment = makeEnvironment();
  const result = answerShapes[shape](size);
  const browser = await startReadyBrowser(environment, null, result);
  const peer = makePeers(environment).pagewright();
  try {
    await peer.exchange(initializeLine());
    peer.child.stdin.write(initializedLine);
    const call = () => peer.exchange(requestLine('tools/call', { name: 'call_tool', arguments: { name: 'shape', params: {} } }));
    const first = await call();
    if (JSON.parse(first.answer).result?.content?.[0]?.text !== result) throw new Error(`${shape} not forwarded intact`);
    const peaks = [];
    const times = [];
    for (let i = 0; i < (quick ? 2 : 5); ++i) {
      await browser.prepare();
      resetPeak(peer.pid);
      const { answer, us } = await call();
      // The request id in the answer may gain a digit.
      if (Math.abs(answer.length - first.answer.length) > 4) throw new Error('answer size changed');
      times.push(us);
      peaks.push(procStatus(peer.pid, 'VmHWM'));
    }
    return { shape, resultBytes: result.length, answerBytes: first.answer.length, us: median(times), peak: Math.max(...peaks) };
  } finally {
    await peer.close();
    await browser.stop();
    environment.cleanup();
  }
}

function shapeTable(rows) {
  const out = [];
  out.push('| answer (not script output) | the application\'s answer | the client\'s answer | pagewright | peak resident | ÷ the application\'s answer | target ≤ 12× |');
  out.push('|---|---:|---:|---:|---:|---:|---|');
  for (const r of rows) {
    out.push(
      `| ${r.shape} | ${fmt(r.resultBytes / MB)} MB | ${fmt(r.answerBytes / MB)} MB | ${fmt(r.us / 1000)} ms | ` +
        `${fmt(r.peak / MB)} MB | ${ratio(r.peak / r.resultBytes)} | ${verdict(r.peak / r.resultBytes <= 12)} |`,
    );
  }
  return out;
}

// A trivial javascript tool installed in the stand-in and called through
// pagewright. The first calls start the stand-in and are not counted. Calls
// are spaced as a client's would be, so that each finds the tool process that
// the stand-in starts ahead of need; back to back they would also measure
// that process's start.
const TOOL_PAUSE_MS = 1000;
const TRIVIAL_TOOL = `export const metadata = { name: 'bench_echo', type: 'javascript', description: 'Echoes n' };
export async function main(params) { return { content: [{ type: 'text', text: String(params.n) }] }; }
`;

async function measureStandinCall() {
  const environment = makeEnvironment();
  const peer = new LineChild(binaries.pagewright, [], environment.env);
  await peer.exchange(initializeLine());
  peer.child.stdin.write(initializedLine);
  // The server announces list changes on the way; the answer is the line with an id.
  const toolCall = async (name, args) => {
    const t0 = now();
    let { answer } = await peer.exchange(requestLine('tools/call', { name, arguments: args }));
    while (JSON.parse(answer).id === undefined) ({ answer } = await peer.exchange(''));
    const us = micros(t0, now());
    const message = JSON.parse(answer);
    const text = message.result?.content?.[0]?.text;
    if (message.result.isError) throw new Error(`${name}: ${text}`);
    return { text, us };
  };
  await toolCall('install_tool', { content: TRIVIAL_TOOL });
  const samples = [];
  for (let i = 0; i < 3 + counts.toolCalls; i++) {
    await new Promise((r) => setTimeout(r, TOOL_PAUSE_MS));
    const { text, us } = await toolCall('call_tool', { name: 'bench_echo', params: { n: i } });
    if (text !== String(i)) throw new Error(`call_tool answered ${text}`);
    if (i >= 3) samples.push(us);
  }
  await peer.close();
  try {
    process.kill(Number(readFileSync(environment.pidFile, 'utf8')), 'SIGTERM');
  } catch {
    // Already gone.
  }
  await new Promise((r) => setTimeout(r, 300));
  environment.cleanup();
  return samples;
}

function standinTable(samples) {
  const ms = median(samples) / 1000;
  return [
    '| pagewright with the stand-in browser application | median | slowest | target | |',
    '|---|---:|---:|---|---|',
    `| call_tool of a trivial javascript tool, warm, ${samples.length} calls ${TOOL_PAUSE_MS} ms apart (ms) | ${fmt(ms)} | ${fmt(Math.max(...samples) / 1000)} | ≤ 50 ms | ${verdict(ms <= 50)} |`,
  ];
}

// ---- The table ---------------------------------------------------------------------

const fmt = (x, digits = 1) => (Number.isFinite(x) ? x.toFixed(digits) : 'n/a');
const ratio = (x) => `${fmt(x, 2)}×`;
const verdict = (ok) => (ok ? 'met' : '**missed**');

function smallTable(startups, small, smallCall) {
  const med = (samples) => Object.fromEntries(names.map((n) => [n, median(samples[n])]));
  const start = med(startups);
  const ping = med(small.ping);
  const list = med(small.list);
  const rssMB = Object.fromEntries(names.map((n) => [n, small.rss[n] / MB]));
  const out = [];
  out.push('| Measure | floor | SDK reference | pagewright | pagewright ÷ floor | reference ÷ floor | target | |');
  out.push('|---|---:|---:|---:|---:|---:|---|---|');
  const row = (what, unit, values, digits, target, ok) =>
    out.push(
      `| ${what} (${unit}) | ${fmt(values.floor, digits)} | ${fmt(values.reference, digits)} | ${fmt(values.pagewright, digits)} | ` +
        `${ratio(values.pagewright / values.floor)} | ${ratio(values.reference / values.floor)} | ${target} | ${ok} |`,
    );
  row('initialize answered after spawn', 'ms', start, 2, '≤ 1.5× floor', verdict(start.pagewright / start.floor <= 1.5));
  row('ping round trip', 'µs', ping, 1, '≤ 1.3× floor', verdict(ping.pagewright / ping.floor <= 1.3));
  row('tools/list round trip', 'µs', list, 1, '≤ 2× floor', verdict(list.pagewright / list.floor <= 2));
  row('resident after warm-up', 'MB', rssMB, 2, '< 5 MB', verdict(rssMB.pagewright < 5));

  const callUs = median(smallCall.calls);
  const callPingUs = median(smallCall.pings);
  out.push('');
  out.push('| pagewright with the fake browser application | median | ratio | target | |');
  out.push('|---|---:|---:|---|---|');
  out.push(`| call_tool answered at once (µs) | ${fmt(callUs)} | ${ratio(callUs / callPingUs)} of ping (${fmt(callPingUs)} µs) | ≤ 3× ping | ${verdict(callUs / callPingUs <= 3)} |`);
  out.push(`| resident after the pipe is in use (MB) | ${fmt(smallCall.rss / MB, 2)} | | | |`);
  return out;
}

function bigTable(big) {
  const out = [];
  out.push('| image | answer | pagewright | cat | per byte ÷ cat | growth from the size before | peak resident | ÷ answer | |');
  out.push('|---:|---:|---:|---:|---:|---:|---:|---:|---|');
  let previous = null;
  for (const b of big) {
    const perByte = b.us / b.answerBytes;
    const catPerByte = b.catUs / b.answerBytes;
    const checks = [];
    let growth = '';
    if (b.sealing) {
      checks.push('the fake browser application\'s sealing included');
    } else if (b.size === 20 * MB) {
      checks.push(perByte / catPerByte <= 8 ? 'speed met' : '**speed missed**');
      checks.push(b.peak / b.answerBytes <= 4 ? 'memory met' : '**memory missed**');
    } else {
      if (previous) {
        // Cost per byte against the previous size, each measured against cat
        // moving the same bytes at the same time (cat is linear, and taking
        // turns with it cancels the machine's load): 1.00× is exactly linear.
        const g = (perByte / catPerByte) / (previous.us / previous.catUs);
        growth = ratio(g);
        checks.push(g <= 1.25 ? 'linear' : '**grows faster**');
      }
      previous = b;
    }
    out.push(
      `| ${b.size / MB} MB${b.sealing ? ' (fake browser)' : ''} | ${fmt(b.answerBytes / MB)} MB | ${fmt(b.us / 1000)} ms (${fmt(perByte * 1000, 2)} ns/B) | ` +
        `${fmt(b.catUs / 1000)} ms (${fmt(catPerByte * 1000, 2)} ns/B) | ${ratio(perByte / catPerByte)} | ${growth} | ` +
        `${fmt(b.peak / MB)} MB | ${ratio(b.peak / b.answerBytes)} | ${checks.join(', ')} |`,
    );
  }
  return out;
}

async function main() {
  for (const [what, path] of Object.entries(binaries)) {
    if (standinOnly && what !== 'pagewright') continue;
    try {
      readFileSync(path);
    } catch {
      throw new Error(`missing ${what} at ${path}: build with scripts/bench.sh`);
    }
  }
  const out = [];
  if (lookalikesOnly) {
    const cat = new LineChild('cat', [], process.env);
    console.log(lookalikeTable(await measureLookalikeImages(20 * MB, cat)).join('\n'));
    await cat.close();
    return;
  }
  if (standinOnly) {
    process.stderr.write('call_tool through the stand-in...\n');
    console.log(standinTable(await measureStandinCall()).join('\n'));
    return;
  }
  if (!bigOnly && !shapesOnly) {
    const environment = makeEnvironment();
    const toolsListFile = join(environment.root, 'tools-list.json');
    writeFileSync(toolsListFile, await captureToolsList(environment));
    const peers = makePeers(environment, toolsListFile);
    process.stderr.write('start-up...\n');
    const startups = await measureStartups(peers);
    process.stderr.write('small requests...\n');
    const small = await measureSmallRequests(peers);
    process.stderr.write('call_tool answered at once...\n');
    const browser = await startFakeBrowser(environment, {
      methods: { call_tool: [{ result: { content: [{ type: 'text', text: 'ok' }] } }] },
    });
    const smallCall = await measureSmallCall(small.running.pagewright);
    for (const name of names) await small.running[name].close();
    await browser.stop();
    environment.cleanup();
    out.push(...smallTable(startups, small, smallCall), '');
  }

  if (!bigOnly && !shapesOnly) {
    process.stderr.write('call_tool through the stand-in...\n');
    out.push(...standinTable(await measureStandinCall()), '');
  }
  if (smallOnly) {
    console.log(out.join('\n'));
    return;
  }
  const shapes = [];
  for (const shape of Object.keys(answerShapes)) {
    process.stderr.write(`call_tool answered with 20 MB, ${shape}...\n`);
    shapes.push(await measureShapeCall(shape, 20 * MB));
  }
  out.push(...shapeTable(shapes), '');
  if (shapesOnly) {
    console.log(out.join('\n'));
    return;
  }
  const cat = new LineChild('cat', [], process.env);
  const big = [];
  for (const size of bigSizes) {
    process.stderr.write(`call_tool with an image of ${size / MB} MB...\n`);
    big.push(await measureBigCall(size, cat));
  }
  process.stderr.write('call_tool with an image of 20 MB, sealed by the fake browser application after the request...\n');
  big.push(await measureBigCall(20 * MB, cat, true));
  process.stderr.write('call_tool with images of 20 MB whose base64 holds "e" and digits, and without...\n');
  const lookalikes = await measureLookalikeImages(20 * MB, cat);
  await cat.close();
  out.push(...bigTable(big), '', ...lookalikeTable(lookalikes));
  console.log(out.join('\n'));
  console.log(
    `\nMedians; ${counts.startups} start-ups per peer, ${counts.rounds * counts.pings} pings and ${counts.rounds * counts.lists} tools/list per peer, ` +
      `${counts.rounds * counts.calls} call_tool (each followed by a ping of the same process). Image rows: a fresh pagewright per size; ` +
      `the browser application's answer is sealed before the request comes, so the time is pagewright's, from the pipe to the client ` +
      `(the last row has the fake browser application seal each answer after the request, for comparison); ` +
      `targets: per byte ≤ 8× cat and peak resident ≤ 4× the answer at 20 MB, cost per byte (÷ cat's) growing ≤ 1.25× from each size to the next ` +
      `over 1, 4, 16, 64 MB. The last table: two pagewrights taking turns call by call, ${quick ? 5 : 31} calls each, ` +
      `CPU time from /proc (user and system). Node ${process.version}, ${cpus().length} processors.`,
  );
}

await main();
