// Page context benchmark: pagewright's get_page_context beside Playwright MCP's
// and Chrome DevTools MCP's navigate + snapshot on the corpus of bench/corpus/,
// served on 127.0.0.1. All three are driven by the official MCP SDK client; a
// fourth browser of the
// benchmark's own computes the reference list of visible controls inside each
// page and judges pagewright's `interactive` items against it. Prints Markdown
// tables: per page and in total, and the figures beside the targets.
//
//   node bench/harness/pages.mjs [--build DIR] [--runs N] [--only NAME,...] [--json FILE] [--chromium PATH]
//
// DIR is the build folder whose pagewright (and the stand-in beside it) is
// measured (default build at the repository root); N warm runs per page and
// peer (default 5); --only keeps the corpus pages whose names contain one of
// the NAMEs; FILE receives every figure and every miss as JSON.
import { writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CORPUS, CORPUS_DIR } from './pages/corpus.mjs';
import { startCorpusServer } from './pages/corpus-server.mjs';
import { startDevtools } from './pages/devtools-peer.mjs';
import { measureAfterRun, measureChanges, measureCoveredClick, measurePage, measureWarmTimes } from './pages/measure.mjs';
import { startPagewright } from './pages/pagewright-peer.mjs';
import { startPlaywright } from './pages/playwright-peer.mjs';
import { launchReferenceBrowser } from './pages/reference.mjs';
import { printReport } from './pages/report.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const build = resolve(option('--build', join(here, '..', '..', 'build')));
const runs = Number(option('--runs', '5'));
const only = option('--only', '').split(',').filter(Boolean);
const jsonFile = option('--json', '');
const chromium = option('--chromium', process.env.QUILLET_CHROMIUM || '/usr/bin/chromium');
const corpus = only.length > 0 ? CORPUS.filter((page) => only.some((name) => page.name.includes(name))) : CORPUS;

const progress = (message) => process.stderr.write(`${message}\n`);

const site = await startCorpusServer(CORPUS_DIR);
const stops = [site.close];
try {
  const pagewright = await startPagewright({ binary: join(build, 'pagewright'), chromium });
  stops.unshift(pagewright.stop);
  const viewport = await pagewright.viewport();
  const playwright = await startPlaywright({ chromium, viewport });
  stops.unshift(playwright.stop);
  const devtools = await startDevtools({ chromium, viewport });
  stops.unshift(devtools.stop);
  const referenceBrowser = await launchReferenceBrowser(chromium);
  stops.unshift(() => referenceBrowser.close());

  const rows = [];
  for (const page of corpus) {
    progress(`describing ${page.name}`);
    rows.push({ name: page.name, ...(await measurePage({ pagewright, playwright, devtools, referenceBrowser, viewport, url: site.url(page.path) })) });
  }
  progress(`warm times, ${runs} runs`);
  const times = await measureWarmTimes({ pagewright, playwright, devtools, urls: corpus.map((page) => site.url(page.path)), runs });
  progress('changes');
  await pagewright.installActions();
  const changes = [];
  for (const page of corpus.filter((p) => p.action)) {
    changes.push({ name: page.name, says: page.action.says, bulk: page.action.bulk === true, result: await measureChanges({ pagewright, url: site.url(page.path), action: page.action }) });
  }
  progress('the first description after a run');
  const afterRuns = [];
  for (const page of corpus) {
    afterRuns.push({ name: page.name, ...(await measureAfterRun({ pagewright, url: site.url(page.path), action: page.action })) });
  }
  const covered = [];
  for (const page of corpus.filter((p) => p.covered)) {
    covered.push({ name: page.name, sel: page.covered, ...(await measureCoveredClick({ pagewright, url: site.url(page.path), sel: page.covered })) });
  }

  printReport({ rows, times, changes, afterRuns, covered, runs, build, viewport });
  if (jsonFile) writeFileSync(jsonFile, `${JSON.stringify({ build, viewport, runs, rows, times: Object.fromEntries(times), changes, afterRuns, covered }, null, 2)}\n`);
} finally {
  for (const stop of stops) await stop().catch((err) => progress(`while stopping: ${err.message}`));
}
