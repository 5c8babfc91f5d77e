// What a started browser holds while nobody uses it: the tab it opened with
// (in the default context, which reaches nothing), a ready page in each ready
// run space, and no web pages of its own interface. The clipboard is emptied
// between runs, and the default context reaches no host.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { BrowserEngine, engineOptions } from '../src/browser/engine/engine.mjs';
import { READY_SPACES } from '../src/browser/engine/page-pool.mjs';
import { guardPage } from '../src/browser/rules/page-guard.mjs';
import { startCountingHost } from './support/counting-host.mjs';

const options = engineOptions();
const hasChromium = fs.existsSync(options.executablePath);

test(
  "an idle browser holds only the tab it opened with and its ready spaces' pages, and no address-bar popups",
  { skip: !hasChromium && 'needs Chromium' },
  async (t) => {
    const dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-engine-pages-'));
    const engine = new BrowserEngine({ dataFolder, log: { info() {} }, ...options });
    t.after(async () => {
      await engine.closeAll();
      fs.rmSync(dataFolder, { recursive: true, force: true });
    });
    const lease = await engine.acquire('default', { domainsAllowed: [] });
    t.after(() => lease.release());
    const session = await lease.browser.target().createCDPSession();
    const targets = async () => (await session.send('Target.getTargets', { filter: [{}] })).targetInfos;
    // The pool has made its pages once no new target has come for a while.
    let seen = -1;
    for (let i = 0; i < 100; i++) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      const count = (await targets()).length;
      if (count === seen && (await lease.browser.pages()).length >= READY_SPACES + 1) break;
      seen = count;
    }
    const pages = (await targets()).filter((info) => info.type === 'page');
    assert.equal(pages.length, READY_SPACES + 1, JSON.stringify(pages.map((info) => info.url)));
    assert.deepEqual(
      (await targets()).filter((info) => info.url.startsWith('chrome://')).map((info) => info.url),
      [],
    );
    // The page handed out works, and a new one takes its place.
    const page = await lease.newPage();
    assert.equal(await page.evaluate(() => 6 * 7), 42);
    await page.close();
  },
);

test(
  "what one run copies, the next cannot paste; the browser's own tab reaches no host",
  { skip: !hasChromium && 'needs Chromium' },
  async (t) => {
    const dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-engine-pages-'));
    const engine = new BrowserEngine({ dataFolder, log: { info() {} }, ...options });
    const canary = await startCountingHost('127.0.0.6');
    t.after(async () => {
      await engine.closeAll();
      await canary.close();
      fs.rmSync(dataFolder, { recursive: true, force: true });
    });
    const typeInto = async (page, html, focus, ...keys) => {
      await guardPage(page, { domainsAllowed: [] });
      await page.setContent(html);
      await page.focus(focus);
      for (const [key, command] of keys) await page.keyboard.press(key, { commands: [command] });
    };
    const first = await engine.acquire('default', { domainsAllowed: [] });
    const copier = {};
    await typeInto(
      await first.newPage(copier),
      '<input id="i" value="secret">',
      '#i',
      ['KeyA', 'selectAll'],
      ['KeyC', 'copy'],
    );
    await first.endRun(copier);
    first.release();
    const second = await engine.acquire('default', { domainsAllowed: [] });
    t.after(() => second.release());
    const paster = {};
    const page = await second.newPage(paster);
    await typeInto(page, '<textarea id="t"></textarea>', '#t', ['KeyV', 'paste']);
    assert.equal(await page.$eval('#t', (element) => element.value), '');
    // The default context (the tab the browser opened with) goes through the browser's own proxy, which nobody holds.
    const [own] = (await second.browser.pages()).filter(
      (p) => p.browserContext() === second.browser.defaultBrowserContext(),
    );
    await own.goto(`${canary.origin}/from-the-default-context`).catch(() => {});
    assert.deepEqual(canary.counts.requests, []);
    assert.equal(canary.counts.connections, 0);
  },
);
