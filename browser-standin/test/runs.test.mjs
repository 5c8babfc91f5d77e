// Runs side by side on one profile's browser, started with the application:
// each run's pages stay visible and take input whatever the other runs do, and
// a run that hangs while its page floods events does not hold the others up.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { PipeClient, keyFor } from './support/pipe-client.mjs';
import { deviceIdOf, freshHome, startStandin } from './support/standin.mjs';
import { pagesImport, toolModule } from './support/tools.mjs';

const PROFILE = 'default';
const CHROMIUM = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';
const FORM =
  '<input id="v"><button id="b" onclick="document.getElementById(\'out\').textContent = document.getElementById(\'v\').value">Save</button><p id="out"></p>';

// Two pages per run: on each, whether it is shown and draws frames, then the
// value typed, clicked and read back, and the size of a screenshot.
const FORM_TOOL = toolModule(
  { name: 'form_echo', type: 'puppeteer', description: 'Types, clicks and reads back', concurrencyLevel: 2 },
  `
  const opened = [await pages.create(), await pages.create()];
  const results = [];
  for (const [i, page] of opened.entries()) {
    await page.setContent(${JSON.stringify(FORM)});
    const shown = await page.evaluate(() => new Promise((resolve) => {
      const timer = setTimeout(() => resolve(document.visibilityState + ', no frame'), 2000);
      requestAnimationFrame(() => { clearTimeout(timer); resolve(document.visibilityState); });
    }));
    await page.type('#v', params.value + '-' + i);
    await page.click('#b');
    const echoed = await page.$eval('#out', (element) => element.textContent);
    const shot = await page.screenshot();
    results.push({ shown, echoed, screenshot: shot.length > 0 });
  }
  return results;`,
  pagesImport,
);

// It runs on as a task (its deadline is above a minute), so that the test can
// see it still running once the other runs have answered: its page logs
// without pause, the tool listens to every line, and it never answers.
const FLOOD_TOOL = toolModule(
  { name: 'flood', type: 'puppeteer', description: 'Floods console events and hangs', defaultTimeout: 600_000 },
  `
  const page = await pages.create();
  let seen = 0;
  page.on('console', () => { seen += 1; });
  await page.setContent('<script>setInterval(() => { for (let i = 0; i < 500; i++) console.log("line " + i); }, 0);</script>');
  await new Promise(() => {});`,
  pagesImport,
);

test(
  'two runs on one profile type, click and take screenshots on their own pages at once, beside a hung run that floods its events',
  {
    skip: !fs.existsSync(CHROMIUM) && `no Chromium at ${CHROMIUM}`,
  },
  async (t) => {
    const home = freshHome();
    // Registered before anything starts, so that a failed start ends the rest.
    let app;
    let client;
    t.after(async () => {
      client?.close();
      await app?.stop();
      fs.rmSync(home.root, { recursive: true, force: true });
    });
    app = await startStandin(home);
    client = await PipeClient.connect(home.socket, keyFor(deviceIdOf(home)));
    // The browser starts with the application, before any call needs it.
    const logFile = path.join(home.appFolder, 'Logs', 'quillet-browser.log');
    for (
      let i = 0;
      i < 1200 && !fs.readFileSync(logFile, 'utf8').includes('Chromium started for profile default');
      i++
    ) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.match(fs.readFileSync(logFile, 'utf8'), /Chromium started for profile default/);

    for (const content of [FORM_TOOL, FLOOD_TOOL]) await client.call('install_tool', { profileId: PROFILE, content });
    const run = (name, params = {}) =>
      client.call('call_tool', { id: crypto.randomUUID(), profileId: PROFILE, name, params });

    const { taskId } = await run('flood');
    const flooding = () => fs.readFileSync(logFile, 'utf8').includes('tool flood: a page floods its events');
    for (let i = 0; i < 1200 && !flooding(); i++) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(flooding(), 'the flood was noticed');
    const values = ['first', 'second'];
    const answers = await Promise.all(values.map((value) => run('form_echo', { value })));
    for (const [n, answer] of answers.entries()) {
      assert.deepEqual(
        JSON.parse(answer.content[0].text),
        [0, 1].map((i) => ({
          shown: 'visible',
          echoed: `${values[n]}-${i}`,
          screenshot: true,
        })),
        values[n],
      );
    }
    // The flooding run goes on to its own deadline, until cancelled.
    const flood = await client.call('get_call_tool_result', { taskId });
    assert.equal(flood.status, 'running', JSON.stringify(flood));
    assert.equal((await client.call('cancel_tool_call', { taskId })).success, true);
  },
);
