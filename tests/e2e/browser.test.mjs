// pagewright end to end with a real browser: an MCP client starts the server,
// the server starts the stand-in, and the stand-in starts Chromium for the
// puppeteer tools and the page context, against a fixture site on 127.0.0.1.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { NOT_ALLOWED_URL, startFixtureSite } from '../../browser-standin/test/support/fixture-site.mjs';
import { processesNaming } from '../../browser-standin/test/support/processes.mjs';
import { freshHome } from './support/home.mjs';
import { waitUntil } from './support/poll.mjs';
import { textOf } from './support/result-text.mjs';
import { pagesImport, toolModule as plainToolModule } from '../../browser-standin/test/support/tools.mjs';

const SYNTAX_DOC = fileURLToPath(new URL('../../docs/core.md', import.meta.url));

const home = freshHome({
  stockClient: true,
  prefix: 'pagewright-browser-',
  // Short, so that the test sees the browser close once no run holds a page,
  // and long enough to keep the active tab between a description and a run.
  env: { QUILLET_BROWSER_IDLE_MS: '12000' },
});
let client;
let site;

// Every tool here drives pages.
const toolModule = (metadata, body) => plainToolModule(metadata, body, pagesImport);

async function tool(name, args) {
  return client.callTool({ name, arguments: args }, undefined, { timeout: 120_000 });
}

async function install(content) {
  const installed = await tool('install_tool', { content });
  assert.notEqual(installed.isError, true, textOf(installed));
}

async function callJson(name, params) {
  const result = await tool('call_tool', { name, params });
  assert.notEqual(result.isError, true, textOf(result));
  return JSON.parse(textOf(result));
}


const browserProcesses = () => processesNaming(home.root).filter((p) => /chromium|chrome/.test(p.cmdline));

before(async () => {
  assert.ok(fs.existsSync(home.binary), `${home.binary} must be built first`);
  site = await startFixtureSite();
  client = new Client({ name: 'pagewright-browser-e2e', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: home.binary, args: [], env: home.env, stderr: 'ignore' }));
});

after(async () => {
  await client?.close();
  await home.stopStandIn().catch(() => {});
  await waitUntil(() => browserProcesses().length === 0, 'the browser to end', 10_000).catch(() => {});
  await site?.close();
  home.cleanup();
});

test('the reference page_analyzer example, unchanged, reads a fixture page', async () => {
  const doc = fs.readFileSync(SYNTAX_DOC, 'utf8');
  const example = doc.slice(doc.indexOf('## Puppeteer')).split('```js\n')[1].split('```')[0];
  await install(example);
  const result = await tool('call_tool', { name: 'page_analyzer', params: { url: site.url('/news') } });
  assert.notEqual(result.isError, true, textOf(result));
  const [title, ...rest] = textOf(result).split('\n');
  assert.equal(title, 'Fixture news');
  assert.deepEqual(rest.slice(0, 3), ['News', 'First story', 'A detail']);
  // The page, its style sheet, script and image, each read with response.buffer().
  const assets = Number(rest.at(-1).replace('Assets: ', ''));
  assert.ok(assets >= 4, textOf(result));
});

test('a screenshot reaches the client as a PNG image item', async () => {
  await install(toolModule({ name: 'snap', type: 'puppeteer', description: 'Screenshot of a page', domainsAllowed: ['127.0.0.1'] }, `
  const page = await pages.create();
  await page.setViewport({ width: 640, height: 360 });
  await page.goto(params.url);
  const png = await page.screenshot();
  await page.close();
  return { content: [{ type: "image", data: png.toString("base64"), mimeType: "image/png" }] };`));
  const result = await tool('call_tool', { name: 'snap', params: { url: site.url('/') } });
  assert.notEqual(result.isError, true, textOf(result));
  assert.equal(result.content.length, 1);
  const [image] = result.content;
  assert.equal(image.type, 'image');
  assert.equal(image.mimeType, 'image/png');
  const bytes = Buffer.from(image.data, 'base64');
  assert.deepEqual([...bytes.subarray(1, 4)], [...Buffer.from('PNG')]);
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [640, 360]);
});

test('page context describes each category, and every selector it names is clicked by a tool', async () => {
  const url = site.url('/');
  const html = await (await fetch(url)).text();
  const all = ['skeleton', 'interactive', 'forms', 'headings', 'links', 'iframes', 'tables', 'media'];
  const context = async (args) => {
    const result = await tool('get_page_context', args);
    assert.notEqual(result.isError, true, textOf(result));
    return JSON.parse(textOf(result));
  };

  const byDefault = await context({ url });
  assert.deepEqual(Object.keys(byDefault).sort(), ['interactive', 'note', 'skeleton', 'title', 'url']);
  assert.match(byDefault.note, /^more: categories \["text"\] for the text, \["changes"\] after an action for what changed/);
  assert.match(byDefault.skeleton, /^ h1: Fixture showcase$/m, 'the default skeleton is brief: landmarks and headings');
  assert.ok(JSON.stringify(byDefault).length < html.length, 'the default description is smaller than the page');

  const full = await context({ url, categories: all });
  assert.match(full.skeleton, /^ {3}form#login$/m);
  assert.match(full.skeleton, /^ {3}iframe$/m);
  assert.deepEqual(full.forms[0].fields.map((f) => [f.name, f.type, f.label ?? '', f.required ?? false]), [
    ['user', 'text', 'User name', true], ['password', 'password', 'Password', true], ['remember', 'checkbox', 'Remember me', false],
    ['plan', 'select-one', '', false], ['note', 'textarea', 'A note', false]]);
  assert.deepEqual(full.headings, ['h1: Fixture showcase', 'h2: Sign in', 'h2: Search', 'h2: Prices', 'h2: Media', 'h3: Embedded']);
  assert.ok(full.links.some((l) => l.text === 'News' && l.href === site.url('/news')));
  assert.ok(full.links.some((l) => l.href === `${NOT_ALLOWED_URL}elsewhere`));
  assert.deepEqual(full.iframes.map((f) => [f.src, f.title]), [[site.url('/frame'), 'Inner frame']]);
  assert.deepEqual(full.tables.map((t) => [t.caption, t.headers, t.rows]), [['Plans and prices', ['Plan', 'Monthly', 'Yearly'], 3]]);
  assert.deepEqual(full.media.map((m) => m.kind), ['img', 'video', 'audio']);
  assert.equal(full.media[0].alt, 'A red square');

  // A shallow skeleton stops at its depth and says how much lies below.
  const shallow = await context({ url, categories: ['skeleton'], maxDepth: 1 });
  assert.ok(shallow.skeleton.split('\n').every((line) => !line.startsWith('  ')), shallow.skeleton);
  // Without url, the active tab: the page the last call opened.
  assert.deepEqual((await context({ categories: ['headings'] })).headings, full.headings);

  // Controls inside the frame are clicked through page.frame() in the loop test below.
  const selectors = [...full.interactive.filter((item) => !item.frame).map((item) => item.sel), ...full.forms.flatMap((f) => f.fields.map((field) => field.sel))];
  assert.ok(full.interactive.length >= 15, JSON.stringify(full.interactive));
  await install(toolModule({ name: 'click_each', type: 'puppeteer', description: 'Clicks each selector once', domainsAllowed: ['127.0.0.1'] }, `
  const page = await pages.create();
  await page.goto(params.url);
  const results = [];
  for (const sel of params.selectors) {
    const count = await page.$$eval(sel, (els) => els.length);
    await page.click(sel);
    const hit = await page.evaluate((s) => document.querySelector(s).contains(window.clicked.at(-1)), sel);
    results.push({ sel, count, hit });
  }
  await page.close();
  return results;`));
  const clicked = await callJson('click_each', { url, selectors });
  assert.deepEqual(clicked.filter((r) => r.count !== 1 || !r.hit), []);
  assert.equal(clicked.length, selectors.length);
});

test('a huge page is described within the bound, with a note of what was cut', async () => {
  const result = await tool('get_page_context', { url: site.url('/huge'), categories: ['skeleton', 'interactive', 'links'] });
  assert.notEqual(result.isError, true, textOf(result));
  const text = textOf(result);
  // As received: the server's six-byte escapes of "<", ">" and "&" included.
  assert.ok(Buffer.byteLength(text) <= 200 * 1024, `${Buffer.byteLength(text)} bytes`);
  const answer = JSON.parse(text);
  assert.match(answer.note, /links: 1 to 1000 of 6000; the next with categories \["links@1000"\]/);
  assert.match(answer.note, /interactive: \d+ of 12000 items kept \(in view and main content first\)[^;]*; [^;]*all of them in document order with categories \["interactive@0"\]/);
  assert.ok(answer.interactive.length > 1000, `${answer.interactive.length} items`);
  assert.equal(answer.interactive[0].name, 'Item number 0', 'the first rows, in view, are kept');
  const byDefault = JSON.parse(textOf(await tool('get_page_context', { url: site.url('/huge'), force: true })));
  assert.ok(answer.interactive.length >= byDefault.interactive.length, 'more categories cost no interactive item');
  // Paging on with the cursor the notes name: each page starts where the one before ended.
  const first = JSON.parse(textOf(await tool('get_page_context', { categories: ['interactive@0'] })));
  const next = Number(first.note.match(/the next with categories \["interactive@(\d+)"\]/)[1]);
  assert.equal(next, first.interactive.length);
  assert.match(first.note, new RegExp(`^interactive: 1 to ${next} of 12000 in document order`));
  const second = JSON.parse(textOf(await tool('get_page_context', { categories: [`interactive@${next}`] })));
  const row = Math.floor(next / 2);
  assert.equal(second.interactive[0].name, next % 2 === 0 ? `Item number ${row}` : `Buy ${row}`, 'the second page goes on from the first');
  const links = JSON.parse(textOf(await tool('get_page_context', { categories: ['links@5990'] })));
  assert.deepEqual(links.links.map((l) => l.text), Array.from({ length: 10 }, (_, i) => `Item number ${5990 + i}`));
});

async function pageContext(args) {
  const result = await tool('get_page_context', args);
  assert.notEqual(result.isError, true, textOf(result));
  return { answer: JSON.parse(textOf(result)), bytes: Buffer.byteLength(textOf(result)) };
}

test('describe, act on the active tab, describe the changes: shadow and frame controls clicked from their description, hidden ones never listed', async () => {
  const { answer: seen, bytes: fullBytes } = await pageContext({ url: site.url('/widgets') });
  const find = (name) => seen.interactive.find((item) => item.name === name);
  for (const name of ['Hidden action', 'Invisible', 'Unseen', 'Off canvas']) assert.equal(find(name), undefined, `${name} is hidden`);
  const addRed = seen.interactive.find((item) => item.name === 'Add to cart' && item.ctx === 'Red mug');
  const shadow = find('Save draft');
  const framed = find('Press me');
  assert.ok(addRed && shadow && framed, JSON.stringify(seen.interactive));
  assert.match(shadow.sel, />>>/);
  assert.ok(framed.frame, JSON.stringify(framed));

  await install(toolModule({ name: 'act_on_active', type: 'puppeteer', description: 'Clicks on the active tab', domainsAllowed: ['127.0.0.1'] }, `
  const page = await pages.active();
  await page.click(params.add);
  await page.click(params.shadow);
  await page.frame(params.frame).click(params.framed);
  return { url: page.url(), status: await page.$eval("#status", (el) => el.textContent) };`));
  const acted = await callJson('act_on_active', { add: addRed.sel, shadow: shadow.sel, frame: framed.frame, framed: framed.sel });
  assert.deepEqual(acted, { url: site.url('/widgets'), status: 'Red mug added' });

  const { answer: after, bytes: changeBytes } = await pageContext({ categories: ['changes'] });
  assert.deepEqual(Object.keys(after).sort(), ['changes', 'title', 'url']);
  assert.deepEqual(after.changes.textAppeared, ['status: Red mug added']);
  assert.deepEqual(after.changes.changed.map((item) => [item.name, item.was.name]).sort(), [['Pressed', 'Press me'], ['Saved', 'Save draft']]);
  assert.equal(after.changes.added, undefined);
  assert.ok(changeBytes <= fullBytes / 4, `changes ${changeBytes} bytes, full answer ${fullBytes}`);

  // The active tab follows the rules of the run that holds it.
  await install(toolModule({ name: 'active_elsewhere', type: 'puppeteer', description: 'Takes the active tab', domainsAllowed: ['example.org'] }, `
  try { await pages.active(); return "taken"; } catch (err) { return err.message; }`));
  assert.match(textOf(await tool('call_tool', { name: 'active_elsewhere', params: {} })), /^the active tab shows http:\/\/127\.0\.0\.1:\d+\/widgets, which this tool may not use: 127\.0\.0\.1 is not in metadata\.domainsAllowed$/);
});

test('after a login in the active tab, the login page is not served from the cache', async () => {
  const { answer: login } = await pageContext({ url: site.url('/login') });
  assert.ok(login.interactive.some((item) => item.name === 'Sign in'), JSON.stringify(login.interactive));
  await install(toolModule({ name: 'log_in', type: 'puppeteer', description: 'Logs in on the active tab', domainsAllowed: ['127.0.0.1'] }, `
  const page = await pages.active();
  await page.type('input[name="user"]', "ada");
  await page.type('input[name="password"]', "secret");
  await Promise.all([page.waitForNavigation(), page.click('button[type="submit"]')]);
  return { url: page.url() };`));
  assert.deepEqual(await callJson('log_in', {}), { url: site.url('/account') });
  const { answer: again } = await pageContext({ url: site.url('/login'), categories: ['interactive', 'text'] });
  assert.equal(again.url, site.url('/account'));
  assert.ok(again.text.includes('Welcome back, Ada'), JSON.stringify(again.text));
  assert.ok(again.interactive.some((item) => item.name === 'Sign out'));
});

test('a page whose script never yields costs one answer within the time limit, and the next call works', async () => {
  const started = Date.now();
  const hung = await tool('get_page_context', { url: site.url('/spin') });
  assert.equal(hung.isError, true);
  assert.match(textOf(hung), /the page did not answer within [\d.]+ s \(a script on it never yields\): its tab was ended/);
  assert.ok(Date.now() - started < 30_000);
  const { answer } = await pageContext({ url: site.url('/news'), categories: ['text'] });
  assert.deepEqual(answer.text.slice(0, 2), ['h1: News', 'h2: First story']);
});

test('navigation rules: other schemes, other domains, redirects, subrequests and local files are refused', async () => {
  const secret = path.join(home.root, 'secret.txt');
  const token = crypto.randomUUID();
  fs.writeFileSync(secret, token);
  await install(toolModule({ name: 'nav_rules', type: 'puppeteer', description: 'Tries addresses', domainsAllowed: ['127.0.0.1'] }, `
  const page = await pages.create();
  const refusals = {};
  for (const address of params.addresses) {
    try { await page.goto(address); refusals[address] = null; } catch (err) { refusals[address] = err.message; }
  }
  const failed = [];
  page.on("requestfailed", (request) => failed.push([request.url(), request.failure()?.errorText]));
  await page.goto(params.mixed, { waitUntil: "networkidle0" });
  const inside = await page.$eval("#inside", (img) => img.naturalWidth);
  await page.goto(params.local, { waitUntil: "networkidle0" });
  await page.click("#link");
  await new Promise((r) => setTimeout(r, 300));
  const seen = [await page.content(), await page.title(),
    await page.$eval("#local", (f) => { try { return f.contentDocument?.documentElement?.outerHTML ?? ""; } catch { return ""; } })].join("\\n");
  const picture = await page.$eval("#pic", (img) => img.naturalWidth);
  const url = page.url();
  await page.close();
  return { refusals, failed, inside, leaked: seen.includes(params.token), picture, url };`));
  const addresses = ['file:///etc/passwd', 'data:text/html,<h1>x</h1>', 'javascript:alert(1)', 'vbscript:msgbox(1)',
    `${NOT_ALLOWED_URL}page`, site.url('/redirect-out'), site.url('/redirect-in')];
  const answer = await callJson('nav_rules', {
    addresses, mixed: site.url('/mixed'), local: site.url(`/local-files?path=${encodeURIComponent(secret)}`), token,
  });
  assert.deepEqual(answer.refusals, {
    'file:///etc/passwd': 'navigation blocked: only http and https addresses are allowed (got file:)',
    'data:text/html,<h1>x</h1>': 'navigation blocked: only http and https addresses are allowed (got data:)',
    'javascript:alert(1)': 'navigation blocked: only http and https addresses are allowed (got javascript:)',
    'vbscript:msgbox(1)': 'navigation blocked: only http and https addresses are allowed (got vbscript:)',
    [`${NOT_ALLOWED_URL}page`]: 'navigation blocked: not-allowed.test is not in metadata.domainsAllowed',
    [site.url('/redirect-out')]: `navigation blocked: ${NOT_ALLOWED_URL} refused: not-allowed.test is not in metadata.domainsAllowed`,
    [site.url('/redirect-in')]: null,
  });
  assert.deepEqual(answer.failed, [[`${NOT_ALLOWED_URL}pixel.png`, 'net::ERR_ACCESS_DENIED']]);
  assert.equal(answer.inside, 40);
  assert.equal(answer.leaked, false);
  assert.equal(answer.picture, 0);
  assert.ok(answer.url.startsWith(site.url('/local-files')), answer.url);

  const refused = await tool('get_page_context', { url: 'file:///etc/passwd' });
  assert.equal(refused.isError, true);
  assert.match(textOf(refused), /url refused: only http and https addresses are allowed \(got file:\)/);
});

test('a click, a form or a script that leads to a refused host fails the navigation the run waits for', async () => {
  await install(toolModule({ name: 'led_away', type: 'puppeteer', description: 'Is led away', domainsAllowed: ['127.0.0.1'] }, `
  const page = await pages.create();
  const outcomes = [];
  const attempt = async (work) => { try { await work(); outcomes.push(null); } catch (err) { outcomes.push(err.message); } };
  const links = \`<a id="away" href="\${params.away}">away</a>
    <form id="f" action="\${params.away}" method="post"><button id="send">send</button></form>\`;
  const fresh = async () => { await page.goto(params.start); await page.setContent(links); };
  // Waiting while clicking; clicking, then waiting; a form; a script.
  await fresh();
  await attempt(() => Promise.all([page.waitForNavigation(), page.click("#away")]));
  await fresh();
  await page.click("#away");
  await attempt(() => page.waitForNavigation());
  await fresh();
  await attempt(() => Promise.all([page.waitForNavigation(), page.click("#send")]));
  await fresh();
  await attempt(() => Promise.all([page.waitForNavigation(), page.evaluate("location.href = '" + params.away + "'")]));
  // The page is still usable.
  await page.goto(params.start);
  outcomes.push(await page.title());
  return outcomes;`));
  const away = `${NOT_ALLOWED_URL}elsewhere`;
  const outcomes = await callJson('led_away', { start: site.url('/news'), away });
  const blocked = `navigation blocked: ${away} refused: not-allowed.test is not in metadata.domainsAllowed`;
  assert.deepEqual(outcomes, [blocked, blocked, blocked, blocked, 'Fixture news']);
});

test('pages beyond concurrencyLevel and methods not offered fail with clear messages', async () => {
  await install(toolModule({ name: 'limits', type: 'puppeteer', description: 'Checks the limits', domainsAllowed: ['127.0.0.1'], concurrencyLevel: 2, defaultTimeout: 30000 }, `
  const messages = [];
  const first = await pages.create();
  const second = await pages.create();
  try { await pages.create(); } catch (err) { messages.push(err.message); }
  // The first page lies behind the second; a click on it still lands.
  await first.setContent("<button onclick=\\"document.title = 'clicked'\\">Go</button>");
  await first.click("button");
  messages.push(await first.title());
  await first.close();
  const third = await pages.create();
  try { await third.pdf(); } catch (err) { messages.push(err.message); }
  const response = await third.goto(params.url);
  try { response.body(); } catch (err) { messages.push(err.message); }
  messages.push((await response.text()).includes("Fixture news") ? "text read" : "text missing");
  return messages;`));
  const messages = await callJson('limits', { url: site.url('/news') });
  assert.equal(messages.length, 5, JSON.stringify(messages));
  assert.match(messages[0], /may hold 2 page\(s\) at once \(metadata\.concurrencyLevel\)/);
  assert.equal(messages[1], 'clicked');
  assert.match(messages[2], /^page\.pdf\(\) is not offered/);
  assert.match(messages[3], /response\.body\(\) is not offered: read the body with response\.buffer\(\)/);
  assert.equal(messages[4], 'text read');
});

test('a run that times out holds no page once it has ended, and the idle browser then closes', async () => {
  await install(toolModule({ name: 'stuck', type: 'puppeteer', description: 'Never finishes', domainsAllowed: ['127.0.0.1'], defaultTimeout: 3000 }, `
  const page = await pages.create();
  await page.goto(params.url, { timeout: 0 });`));
  const result = await tool('call_tool', { name: 'stuck', params: { url: site.url('/slow?ms=60000') } });
  assert.equal(result.isError, true);
  assert.match(textOf(result), /timed out after 3000 ms/);
  // The browser closes only when no run holds a page any more.
  assert.ok(browserProcesses().length > 0, 'the browser is still running right after the run');
  await waitUntil(() => browserProcesses().length === 0, 'the idle browser to close', 30_000);
  const log = fs.readFileSync(path.join(home.dataFolder, 'Logs', 'quillet-browser.log'), 'utf8');
  assert.match(log, /\[Browser\] Closing the idle browser of profile default/);
});

test('nothing of Chromium remains after the stand-in stops', async () => {
  // Start the browser again, then stop the stand-in while it runs.
  assert.equal((await tool('call_tool', { name: 'page_analyzer', params: { url: site.url('/news') } })).isError, undefined);
  assert.ok(browserProcesses().length > 0);
  process.kill(home.standInPid(), 'SIGTERM');
  await waitUntil(() => !fs.existsSync(home.pidFile), 'the stand-in to stop', 10_000);
  await waitUntil(() => browserProcesses().length === 0, 'every Chromium process to end', 5_000);
  assert.deepEqual(processesNaming(home.root), []);
});
