// Browser benchmark: the official MCP SDK client drives pagewright, which
// starts the stand-in, which starts Chromium, against the fixture site on
// 127.0.0.1. Prints one Markdown table: the first puppeteer call (stand-in and
// browser started by it), a warm puppeteer call that opens a fixture page and
// reads its title, and for each fixture page the size of get_page_context's
// description beside the page's HTML and Chromium's accessibility snapshot.
//
//   node browser.mjs [--pagewright BINARY] [--calls N] [--pause MS]
//
// Warm calls are MS apart (default 1000), as a client's would be, so that each
// finds the tool process that the stand-in starts ahead of need; with 0 they
// come back to back and also measure that process's start.
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { startFixtureSite } from '../../browser-standin/test/support/fixture-site.mjs';
import { freshHome } from '../../tests/e2e/support/home.mjs';
import { textOf } from '../../tests/e2e/support/result-text.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const pagewright = resolve(option('--pagewright', join(here, '..', '..', 'build', 'pagewright')));
const calls = Number(option('--calls', '15'));
const pauseMs = Number(option('--pause', '1000'));
const chromium = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const TITLE_TOOL = `import { pages } from "@quillet/sandbox";
export const metadata = { name: "page_title", type: "puppeteer", description: "Title of a page", domainsAllowed: ["127.0.0.1"] };
export async function main(params) {
  const page = await pages.create();
  try {
    await page.goto(params.url);
    return await page.title();
  } finally {
    await page.close();
  }
}`;

// Stops the stand-in that the run started (and its browser), then removes
// the run's folder.
async function stopStandIn(home) {
  try {
    process.kill(home.standInPid(), 'SIGTERM');
  } catch {
    // Already gone.
  }
  await new Promise((r) => setTimeout(r, 1500));
  home.cleanup();
}

async function measureCalls(site) {
  const home = freshHome({ stockClient: true, prefix: 'pagewright-browser-bench-' });
  const client = new Client({ name: 'browser-bench', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: pagewright, args: [], env: home.env, stderr: 'ignore' }));
  const call = async () => {
    const t0 = performance.now();
    const result = await client.callTool({ name: 'call_tool', arguments: { name: 'page_title', params: { url: site.url('/news') } } }, undefined, { timeout: 120_000 });
    const ms = performance.now() - t0;
    if (result.isError || textOf(result) !== 'Fixture news') throw new Error(`page_title: ${textOf(result)}`);
    return ms;
  };
  try {
    const installed = await client.callTool({ name: 'install_tool', arguments: { content: TITLE_TOOL } }, undefined, { timeout: 120_000 });
    if (installed.isError) throw new Error(textOf(installed));
    const first = await call();
    const warm = [];
    for (let i = 0; i < calls; i++) {
      await new Promise((r) => setTimeout(r, pauseMs));
      warm.push(await call());
    }
    return { first, warm: median(warm) };
  } finally {
    await client.close();
    await stopStandIn(home);
  }
}

// The description through pagewright, beside the HTML and the accessibility
// snapshot that Chromium gives for the same page.
async function measureSizes(site, pagesToMeasure) {
  const require = createRequire(join(here, '..', '..', 'browser-standin', 'package.json'));
  const { default: puppeteer } = await import(require.resolve('puppeteer-core'));
  const browser = await puppeteer.launch({
    executablePath: chromium, headless: true, pipe: true,
    args: process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
  const home = freshHome({ stockClient: true, prefix: 'pagewright-context-bench-' });
  const client = new Client({ name: 'browser-bench', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: pagewright, args: [], env: home.env, stderr: 'ignore' }));
  const rows = [];
  try {
    for (const pathname of pagesToMeasure) {
      const url = site.url(pathname);
      const html = Buffer.byteLength(await (await fetch(url)).text());
      const page = await browser.newPage();
      await page.goto(url, { waitUntil: 'load' });
      const snapshot = Buffer.byteLength(JSON.stringify(await page.accessibility.snapshot({ interestingOnly: true })));
      await page.close();
      const sizeOf = async (categories) => {
        const result = await client.callTool({ name: 'get_page_context', arguments: { url, ...(categories ? { categories } : {}) } }, undefined, { timeout: 60_000 });
        if (result.isError) throw new Error(textOf(result));
        return Buffer.byteLength(textOf(result));
      };
      rows.push({ pathname, html, snapshot, byDefault: await sizeOf(), all: await sizeOf(['skeleton', 'interactive', 'forms', 'headings', 'links', 'iframes', 'tables', 'media']) });
    }
  } finally {
    await client.close();
    await browser.close();
    await stopStandIn(home);
  }
  return rows;
}

const site = await startFixtureSite();
try {
  const { first, warm } = await measureCalls(site);
  const sizes = await measureSizes(site, ['/', '/news', '/huge']);
  console.log('| Browser | Value | Target |');
  console.log('|---|---|---|');
  console.log(`| first puppeteer call (starts the stand-in and Chromium) | ${first.toFixed(0)} ms | |`);
  console.log(`| warm puppeteer call: open a fixture page, read its title (median of ${calls}, ${pauseMs} ms apart) | ${warm.toFixed(0)} ms | ≤ 300 ms ${warm <= 300 ? 'met' : 'NOT met'} |`);
  console.log('');
  console.log('| Fixture page | HTML | Accessibility snapshot | Page context, default | Page context, all categories |');
  console.log('|---|---|---|---|---|');
  for (const row of sizes) {
    console.log(`| ${row.pathname} | ${row.html} B | ${row.snapshot} B | ${row.byDefault} B | ${row.all} B |`);
  }
} finally {
  await site.close();
}
