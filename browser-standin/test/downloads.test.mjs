// Downloads that a run's page starts are refused and reported to the run, by
// address, by a link to an attachment, by a link with `download` and from a
// frame; nothing is saved anywhere, and the idle browser still closes after.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startFixtureSite } from './support/fixture-site.mjs';
import { PipeClient, keyFor } from './support/pipe-client.mjs';
import { processesNaming } from './support/processes.mjs';
import { deviceIdOf, freshHome, startStandin, waitFor } from './support/standin.mjs';
import { pagesImport, toolModule } from './support/tools.mjs';

const CHROMIUM = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';

const DOWNLOADER = toolModule(
  { name: 'downloader', type: 'puppeteer', description: 'Starts downloads', domainsAllowed: ['127.0.0.1'] },
  `
  const page = await pages.create();
  const heard = [];
  page.on('download', (download) => heard.push(download));
  const outcomes = [];
  const attempt = async (work) => { try { await work(); outcomes.push('no error'); } catch (err) { outcomes.push(err.message); } };
  const links = '<a id="file" href="' + params.file + '">file</a><a id="save" download="notes.txt" href="' + params.news + '">save</a>'
    + '<iframe id="inner" srcdoc="<a id=file download href=' + params.file + '>file</a>"></iframe>';
  const fresh = async () => { await page.goto(params.news); await page.setContent(links); };
  await attempt(() => page.goto(params.file));
  await fresh();
  await attempt(() => Promise.all([page.waitForNavigation({ timeout: 5000 }), page.click('#file')]));
  // No navigation at all: the run hears of it by the event, and its next wait fails.
  await fresh();
  await page.click('#save');
  for (let i = 0; i < 100 && heard.length < 3; i++) await new Promise((resolve) => setTimeout(resolve, 50));
  await attempt(() => page.waitForNavigation({ timeout: 5000 }));
  await fresh();
  await page.frame('#inner').click('#file');
  for (let i = 0; i < 100 && heard.length < 4; i++) await new Promise((resolve) => setTimeout(resolve, 50));
  // The page is still usable.
  await page.goto(params.news);
  outcomes.push(await page.title());
  return { outcomes, heard };`,
  pagesImport,
);

// Every file below a folder, however deep.
function filesBelow(folder) {
  return fs
    .readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

test(
  'a download that a page starts is refused, reported to its run and saved nowhere; the idle browser closes after',
  {
    skip: !fs.existsSync(CHROMIUM) && `no Chromium at ${CHROMIUM}`,
  },
  async (t) => {
    const home = freshHome();
    home.env.QUILLET_BROWSER_IDLE_MS = '3000';
    // Registered before anything starts, so that a failed start ends the rest.
    let site;
    let app;
    let client;
    t.after(async () => {
      client?.close();
      await app?.stop();
      await site?.close();
      fs.rmSync(home.root, { recursive: true, force: true });
    });
    site = await startFixtureSite();
    app = await startStandin(home);
    client = await PipeClient.connect(home.socket, keyFor(deviceIdOf(home)));
    await client.call('install_tool', { profileId: 'default', content: DOWNLOADER });
    const file = site.url('/report.csv');
    const news = site.url('/news');
    const answer = await client.call('call_tool', {
      id: crypto.randomUUID(),
      profileId: 'default',
      name: 'downloader',
      params: { file, news },
    });
    const { outcomes, heard } = JSON.parse(answer.content[0].text);
    const refused = (address, name) =>
      `download refused: ${address} ("${name}") is not saved: a tool's pages save no files`;
    assert.deepEqual(outcomes, [
      refused(file, 'report.csv'),
      refused(file, 'report.csv'),
      refused(news, 'notes.txt'),
      'Fixture news',
    ]);
    assert.deepEqual(heard, [
      { url: file, suggestedFilename: 'report.csv' },
      { url: file, suggestedFilename: 'report.csv' },
      { url: news, suggestedFilename: 'notes.txt' },
      { url: file, suggestedFilename: 'report.csv' },
    ]);

    // Nothing was written, and the browser that refused the downloads still closes when idle.
    const browsers = () => processesNaming(home.root).filter((p) => /chromium|chrome/.test(p.cmdline));
    const logFile = path.join(home.appFolder, 'Logs', 'quillet-browser.log');
    await waitFor(() => browsers().length === 0, 'the idle browser to close', 30_000);
    assert.deepEqual(browsers(), [], 'the idle browser has closed');
    const log = fs.readFileSync(logFile, 'utf8');
    assert.match(log, /\[Browser\] Closing the idle browser of profile default/);
    assert.match(log, /tool downloader: refused the download of http:\/\/127\.0\.0\.1:\d+\/report\.csv/);
    assert.deepEqual(
      filesBelow(home.root).filter((name) => /report|notes|\.crdownload$/.test(path.basename(name))),
      [],
    );
    assert.equal(fs.existsSync(path.join(home.root, 'Downloads')), false);
  },
);
