// Runs benchmark: pagewright with the stand-in browser application, side by
// side with Playwright MCP (run as a black box on the same Chromium), in one
// run, against a small site served on 127.0.0.1. Prints one Markdown table:
//
//   - the first puppeteer call from no stand-in (spawn of pagewright to the
//     answer) beside Playwright MCP's spawn to an answered navigate + evaluate;
//   - a warm puppeteer call (open a page, read its title) beside Playwright
//     MCP's navigate + evaluate, taking turns;
//   - javascript call_tool back to back beside the start of a bare `node -e 0`;
//   - get_page_context with force on a 50-card shop page beside Playwright
//     MCP's navigate + snapshot;
//   - 4 clients (4 pagewright processes on one profile) x 25 puppeteer calls
//     at once, each typing a value of its own, clicking and reading it back;
//   - the resident memory of the stand-in and of the profile's Chromium at
//     rest, after those 100 calls and after a pause, and the idle close.
//
//   node runs.mjs [--pagewright BINARY] [--quick]
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freshHome } from '../../tests/e2e/support/home.mjs';
import { textOf } from '../../tests/e2e/support/result-text.mjs';
import { processesNaming } from '../../browser-standin/test/support/processes.mjs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const quick = args.includes('--quick');
const pagewright = resolve(option('--pagewright', join(here, '..', '..', 'build', 'pagewright')));
const playwrightMcp = join(here, 'node_modules', '.bin', 'playwright-mcp');
const chromium = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';
const counts = quick
  ? { cold: 2, warm: 5, backToBack: 10, contexts: 3, clients: 4, perClient: 25 }
  : { cold: 5, warm: 15, backToBack: 20, contexts: 9, clients: 4, perClient: 25 };
// The stand-in closes the browser this long after its last use; the run waits
// for that at the end.
const IDLE_MS = 20_000;
const CALL_TIMEOUT = { timeout: 120_000 };

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- The site ---------------------------------------------------------------

const CARDS = Array.from({ length: 50 }, (_, i) => `<article class="card"><img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt="Item ${i}">
<h3><a href="/item/${i}">Item ${i}</a></h3><p class="price">${(9.99 + i).toFixed(2)} EUR</p>
<label>Qty <input type="number" name="qty${i}" value="1"></label><button class="add" data-id="${i}">Add to cart</button></article>`).join('\n');
const PAGES = {
  '/title': '<!doctype html><title>Runs bench</title><h1>Runs bench</h1><p>A page to read the title of.</p>',
  '/form': `<!doctype html><title>Form</title><input id="v"><button id="b" onclick="document.getElementById('out').textContent = document.getElementById('v').value">Save</button><p id="out"></p>`,
  '/shop': `<!doctype html><title>Shop</title><header><nav><a href="/">Home</a> <a href="/cart">Cart</a></nav>
<form action="/search"><input name="q" placeholder="Search"><button>Search</button></form></header><main>${CARDS}</main>`,
};

function startSite() {
  const server = createServer((req, res) => {
    const body = PAGES[new URL(req.url, 'http://x').pathname];
    res.writeHead(body ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
    res.end(body ?? 'not found');
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({
    url: (path) => `http://127.0.0.1:${server.address().port}${path}`,
    close: () => server.close(),
  })));
}

// ---- pagewright and its stand-in --------------------------------------------

const TOOLS = [
  `import { pages } from "@quillet/sandbox";
export const metadata = { name: "page_title", type: "puppeteer", description: "Title of a page", domainsAllowed: ["127.0.0.1"] };
export async function main({ url }) {
  const page = await pages.create();
  await page.goto(url);
  return await page.title();
}`,
  `import { pages } from "@quillet/sandbox";
export const metadata = { name: "form_echo", type: "puppeteer", description: "Types a value, clicks, reads it back", domainsAllowed: ["127.0.0.1"] };
export async function main({ url, value }) {
  const page = await pages.create();
  await page.goto(url);
  await page.type("#v", value);
  await page.click("#b");
  return await page.$eval("#out", (element) => element.textContent);
}`,
  `export const metadata = { name: "noop", type: "javascript", description: "Answers at once" };
export async function main() { return "ok"; }`,
];

// The end-to-end tests' fresh home, as a stock client starts pagewright.
const newHome = (prefix) => freshHome({ stockClient: true, prefix, env: { QUILLET_BROWSER_IDLE_MS: String(IDLE_MS) } });

// cwd: where the peer writes its own files.
async function connect(command, argv, env, cwd = undefined) {
  const client = new Client({ name: 'runs-bench', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command, args: argv, env, cwd, stderr: 'ignore' }));
  return client;
}

async function stopStandIn(home) {
  const pid = home.standInPid();
  if (pid === undefined) return;
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  // It has gone, with its browser, before the next one may start: a browser
  // still ending holds the profile's folder.
  for (let i = 0; i < 1200 && (existsSync(`/proc/${pid}`) || processesNaming(`--user-data-dir=${home.root}`).length > 0); i++) await sleep(50);
}

async function callTool(client, name, params) {
  const result = await client.callTool({ name: 'call_tool', arguments: { name, params } }, undefined, CALL_TIMEOUT);
  if (result.isError) throw new Error(`${name}: ${textOf(result)}`);
  return textOf(result);
}

// ---- Playwright MCP -----------------------------------------------------------

function playwrightArgs(userDataDir) {
  const argv = ['--headless', '--executable-path', chromium, '--user-data-dir', userDataDir];
  if (process.getuid?.() === 0) argv.push('--no-sandbox');
  return argv;
}

async function playwrightCall(client, name, params) {
  const result = await client.callTool({ name, arguments: params }, undefined, CALL_TIMEOUT);
  if (result.isError) throw new Error(`${name}: ${textOf(result)}`);
  return textOf(result);
}

// The snapshot is in the answer, or in a file the answer links to (relative
// to the peer's folder).
function snapshotText(answer, folder) {
  const linked = answer.match(/\]\((\.playwright-mcp\/[^)]+)\)/);
  return linked ? readFileSync(join(folder, linked[1]), 'utf8') : answer;
}

async function playwrightOpen(client, url) {
  await playwrightCall(client, 'browser_navigate', { url });
  return playwrightCall(client, 'browser_evaluate', { function: '() => document.title' });
}

// ---- Memory -------------------------------------------------------------------

function children() {
  const byParent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return byParent;
}

function field(pid, file, name) {
  try {
    const match = readFileSync(`/proc/${pid}/${file}`, 'utf8').match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'));
    return match ? Number(match[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

// The stand-in's own resident size, and Chromium's: every process below the
// stand-in whose command is Chromium's, summed by proportional set size, so
// that what they share counts once. The tool processes waiting for a job are
// counted apart.
function memoryOf(standIn) {
  const byParent = children();
  let browserMB = 0;
  let browserProcesses = 0;
  let toolMB = 0;
  const walk = (pid, inBrowser) => {
    for (const child of byParent.get(pid) ?? []) {
      let command = '';
      try {
        command = readFileSync(`/proc/${child}/cmdline`, 'utf8');
      } catch {
        continue;
      }
      const browser = inBrowser || command.includes('chrom');
      if (browser) {
        browserMB += field(child, 'smaps_rollup', 'Pss');
        browserProcesses += 1;
      } else if (command.includes('run-child')) {
        toolMB += field(child, 'smaps_rollup', 'Pss');
      }
      walk(child, browser);
    }
  };
  walk(standIn, false);
  return { standInMB: field(standIn, 'status', 'VmRSS'), browserMB, browserProcesses, toolMB };
}

// ---- The measures ---------------------------------------------------------------

function nodeStart() {
  const t0 = performance.now();
  spawnSync(process.execPath, ['-e', '0']);
  return performance.now() - t0;
}

async function coldCalls(site) {
  const home = newHome('pagewright-runs-cold-');
  const install = await connect(pagewright, [], home.env);
  for (const content of TOOLS) {
    const answer = await install.callTool({ name: 'install_tool', arguments: { content } }, undefined, CALL_TIMEOUT);
    if (answer.isError) throw new Error(textOf(answer));
  }
  await install.close();
  await stopStandIn(home);
  const ours = [];
  const theirs = [];
  // Both keep a profile folder across rounds, as a user's would be.
  const profile = mkdtempSync(join(tmpdir(), 'playwright-mcp-runs-'));
  try {
    for (let round = 0; round < counts.cold; round++) {
      let t0 = performance.now();
      const client = await connect(pagewright, [], home.env);
      const title = await callTool(client, 'page_title', { url: site.url('/title') });
      ours.push(performance.now() - t0);
      if (title !== 'Runs bench') throw new Error(`page_title: ${title}`);
      await client.close();
      await stopStandIn(home);

      t0 = performance.now();
      const peer = await connect(playwrightMcp, playwrightArgs(profile), { PATH: process.env.PATH, HOME: home.root }, home.root);
      const answer = await playwrightOpen(peer, site.url('/title'));
      theirs.push(performance.now() - t0);
      if (!answer.includes('Runs bench')) throw new Error(`Playwright MCP: ${answer}`);
      await peer.close();
    }
  } finally {
    await stopStandIn(home);
    rmSync(profile, { recursive: true, force: true });
  }
  return { home, ours: median(ours), theirs: median(theirs) };
}

async function warmCalls(site, home) {
  const client = await connect(pagewright, [], home.env);
  const profile = mkdtempSync(join(tmpdir(), 'playwright-mcp-runs-'));
  const peer = await connect(playwrightMcp, playwrightArgs(profile), { PATH: process.env.PATH, HOME: home.root }, home.root);
  const result = { puppeteer: [], peerOpen: [], backToBack: [], nodeStart: [], context: [], peerSnapshot: [] };
  try {
    // Both browsers up and the pages seen once; the javascript tool too has
    // run once, so that its calls find the stand-in warm as well.
    await callTool(client, 'page_title', { url: site.url('/title') });
    await callTool(client, 'noop', {});
    await playwrightOpen(peer, site.url('/title'));
    for (let i = 0; i < counts.warm; i++) {
      await sleep(300);
      let t0 = performance.now();
      await callTool(client, 'page_title', { url: site.url('/title') });
      result.puppeteer.push(performance.now() - t0);
      await sleep(300);
      t0 = performance.now();
      await playwrightOpen(peer, site.url('/title'));
      result.peerOpen.push(performance.now() - t0);
    }
    for (let block = 0; block < 2; block++) {
      await sleep(1000);
      for (let i = 0; i < counts.backToBack / 2; i++) {
        const t0 = performance.now();
        await callTool(client, 'noop', {});
        result.backToBack.push(performance.now() - t0);
      }
      for (let i = 0; i < counts.backToBack / 2; i++) result.nodeStart.push(nodeStart());
    }
    for (let i = 0; i < counts.contexts; i++) {
      await sleep(300);
      let t0 = performance.now();
      const context = await client.callTool({ name: 'get_page_context', arguments: { url: site.url('/shop'), force: true } }, undefined, CALL_TIMEOUT);
      result.context.push(performance.now() - t0);
      if (context.isError || !textOf(context).includes('Add to cart')) throw new Error(`get_page_context: ${textOf(context)}`);
      await sleep(300);
      t0 = performance.now();
      await playwrightCall(peer, 'browser_navigate', { url: site.url('/shop') });
      const snapshot = await playwrightCall(peer, 'browser_snapshot', {});
      result.peerSnapshot.push(performance.now() - t0);
      if (!snapshotText(snapshot, home.root).includes('Add to cart')) throw new Error(`Playwright MCP: ${snapshot.slice(0, 300)}`);
    }
  } finally {
    await client.close();
    await peer.close();
    rmSync(profile, { recursive: true, force: true });
  }
  return Object.fromEntries(Object.entries(result).map(([key, values]) => [key, median(values)]));
}

async function manyRuns(site, home) {
  const clients = [];
  for (let c = 0; c < counts.clients; c++) clients.push(await connect(pagewright, [], home.env));
  await callTool(clients[0], 'page_title', { url: site.url('/title') });
  await sleep(3000);
  const standIn = home.standInPid();
  const atRest = memoryOf(standIn);
  const times = [];
  let right = 0;
  const wrong = [];
  const t0 = performance.now();
  await Promise.all(clients.map(async (client, c) => {
    for (let i = 0; i < counts.perClient; i++) {
      const value = `client ${c} call ${i} ${Math.random().toString(36).slice(2)}`;
      const started = performance.now();
      try {
        const echoed = await callTool(client, 'form_echo', { url: site.url('/form'), value });
        if (echoed === value) right += 1;
        else wrong.push(`${value} -> ${echoed}`);
      } catch (err) {
        wrong.push(`${value}: ${err.message}`);
      }
      times.push(performance.now() - started);
    }
  }));
  const wall = performance.now() - t0;
  const afterCalls = memoryOf(standIn);
  for (const client of clients) await client.close();
  await sleep(5000);
  const settled = memoryOf(standIn);
  // The browser leaves once no run has used it for the idle period.
  await sleep(IDLE_MS + 5000);
  const idle = memoryOf(standIn);
  await stopStandIn(home);
  return { right, wrong, times, wall, atRest, afterCalls, settled, idle };
}

const ms = (x) => `${x.toFixed(0)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}×`;
const verdict = (ok) => (ok ? 'met' : '**missed**');
const mem = (m) => `stand-in ${m.standInMB.toFixed(0)} MB, Chromium ${m.browserMB.toFixed(0)} MB (${m.browserProcesses} processes), waiting tool processes ${m.toolMB.toFixed(0)} MB`;

// Rows are printed as they are measured.
const site = await startSite();
let home;
try {
  console.log('| Measure | pagewright | peer | ratio | target | |');
  console.log('|---|---:|---:|---:|---|---|');
  const cold = await coldCalls(site);
  home = cold.home;
  console.log(`| first puppeteer call from no stand-in (median of ${counts.cold}) | ${ms(cold.ours)} | ${ms(cold.theirs)} Playwright MCP spawn to navigate + evaluate | ${ratio(cold.ours, cold.theirs)} | ≤ 1.0× | ${verdict(cold.ours <= cold.theirs)} |`);
  const warm = await warmCalls(site, home);
  console.log(`| warm puppeteer call: open a page, read its title (median of ${counts.warm}) | ${ms(warm.puppeteer)} | ${ms(warm.peerOpen)} Playwright MCP navigate + evaluate | ${ratio(warm.puppeteer, warm.peerOpen)} | ≤ 0.75× | ${verdict(warm.puppeteer <= 0.75 * warm.peerOpen)} |`);
  console.log(`| javascript call_tool back to back (median of ${counts.backToBack}) | ${ms(warm.backToBack)} | ${ms(warm.nodeStart)} \`node -e 0\` | ${ratio(warm.backToBack, warm.nodeStart)} | ≤ 1.0× | ${verdict(warm.backToBack <= warm.nodeStart)} |`);
  console.log(`| get_page_context, force, 50-card shop page (median of ${counts.contexts}) | ${ms(warm.context)} | ${ms(warm.peerSnapshot)} Playwright MCP navigate + snapshot | ${ratio(warm.context, warm.peerSnapshot)} | ≤ 0.6× | ${verdict(warm.context <= 0.6 * warm.peerSnapshot)} |`);
  const many = await manyRuns(site, home);
  const slowest = Math.max(...many.times);
  const total = counts.clients * counts.perClient;
  console.log(`| ${counts.clients} clients × ${counts.perClient} puppeteer calls at once: type, click, read back | ${many.right} of ${total} right; slowest ${ms(slowest)}, median ${ms(median(many.times))}, all in ${ms(many.wall)} | | | all right, none over 30 s | ${verdict(many.right === total && slowest <= 30_000)} |`);
  console.log('');
  console.log(`Memory: at rest ${mem(many.atRest)}; after the ${total} calls ${mem(many.afterCalls)}; 5 s later ${mem(many.settled)}; after the idle period (${IDLE_MS / 1000} s) ${mem(many.idle)}.`);
  for (const line of many.wrong.slice(0, 5)) console.log(`wrong: ${line}`);
} finally {
  site.close();
  if (home) {
    await stopStandIn(home);
    home.cleanup();
  }
}
