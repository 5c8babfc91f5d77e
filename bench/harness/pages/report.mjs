// Prints a run's figures as Markdown: one row per corpus page and totals (of
// the first nine pages and of all), the figures beside their targets, the
// `changes` answers, the first description after a run, the covered click,
// and what the description missed or got wrong on each page.
import { FIRST_NINE } from './corpus.mjs';

const KB = 1024;
const LIMIT_BYTES = 200 * KB;
const NINE_TOKENS = 100_000;
// "A few tens of ms" for the first description after a run that left the page as it was.
const AFTER_RUN_MS = 50;
const count = (n) => (n === undefined ? 'n/a' : n.toLocaleString('en-GB'));
const ms = (n) => (n === undefined ? 'n/a' : `${Math.round(n)}`);
const ratio = (a, b, digits = 2) => (b > 0 ? `${(a / b).toFixed(digits)}x` : 'n/a');
const met = (ok) => (ok ? 'met' : 'NOT met');
const percent = (a, b) => `${(100 * a / Math.max(b, 1)).toFixed(1)}%`;
const isDocs = (row) => row.name.startsWith('docs:');

function warmCell(t, runs) {
  if (!t) return 'n/a';
  const failed = t.failures > 0 ? `, ${t.failures} of ${runs} get_page_context failed` : '';
  return `${t.pagewright === undefined ? 'failed' : ms(t.pagewright)} / ${ms(t.playwright)} / ${ms(t.devtools)}${failed}`;
}

function coverageOf(row) {
  if (row.judgement?.error) return row.judgement.error;
  return `${count(row.judgement.covered)} / ${count(row.controls)}`;
}

function totals(rows, times) {
  const sum = (f) => rows.reduce((total, r) => total + f(r), 0);
  const judged = rows.filter((r) => r.judgement && !r.judgement.error);
  const timed = rows.map((r) => times.get(r.url)).filter((t) => t?.pagewright !== undefined);
  return {
    tokens: { pagewright: sum((r) => r.pagewright.tokens), playwright: sum((r) => r.playwright.tokens), devtools: sum((r) => r.devtools.tokens) },
    bytes: { pagewright: sum((r) => r.pagewright.bytes), playwright: sum((r) => r.playwright.bytes), devtools: sum((r) => r.devtools.bytes) },
    covered: judged.reduce((n, r) => n + r.judgement.covered, 0),
    controls: judged.reduce((n, r) => n + r.controls, 0),
    hidden: judged.reduce((n, r) => n + r.judgement.hidden, 0),
    notUnique: judged.reduce((n, r) => n + r.judgement.notUnique, 0),
    unresolved: judged.reduce((n, r) => n + r.judgement.unresolved, 0),
    warm: timed.reduce((t, v) => ({ pagewright: t.pagewright + v.pagewright, playwright: t.playwright + v.playwright, devtools: t.devtools + v.devtools }),
      { pagewright: 0, playwright: 0, devtools: 0 }),
    timed: timed.length,
    judged: judged.length,
  };
}

export function printReport({ rows, times, changes, afterRuns, covered, runs, build, viewport }) {
  const lines = [];
  const say = (line = '') => lines.push(line);

  say(`Build: ${build}; viewport ${viewport.width}x${viewport.height}; warm times are medians of ${runs} runs.`);
  say();
  say('| Page | Tokens: pagewright / Playwright MCP / Chrome DevTools MCP | Bytes received: pagewright / Playwright MCP / Chrome DevTools MCP | Visible controls covered | Hidden items listed | Selectors not unique / matching nothing | Warm ms: pagewright (force) / Playwright MCP / Chrome DevTools MCP (navigate + snapshot) |');
  say('|---|---|---|---|---|---|---|');
  for (const row of rows) {
    const j = row.judgement ?? {};
    say(`| ${row.name} | ${count(row.pagewright.tokens)} / ${count(row.playwright.tokens)} / ${count(row.devtools.tokens)} `
      + `| ${count(row.pagewright.bytes)} / ${count(row.playwright.bytes)} / ${count(row.devtools.bytes)} | ${coverageOf(row)} | ${j.hidden ?? 'n/a'} `
      + `| ${j.notUnique ?? 'n/a'} / ${j.unresolved ?? 'n/a'} | ${warmCell(times.get(row.url), runs)} |`);
  }
  const nine = rows.filter((r) => FIRST_NINE.has(r.name));
  for (const [label, part] of [['first nine pages', nine], ['all pages', rows]]) {
    if (part.length === 0) continue;
    const t = totals(part, times);
    say(`| **${label}** | ${count(t.tokens.pagewright)} / ${count(t.tokens.playwright)} / ${count(t.tokens.devtools)} `
      + `| ${count(t.bytes.pagewright)} / ${count(t.bytes.playwright)} / ${count(t.bytes.devtools)} | ${count(t.covered)} / ${count(t.controls)} | ${t.hidden} `
      + `| ${t.notUnique} / ${t.unresolved} | ${ms(t.warm.pagewright)} / ${ms(t.warm.playwright)} / ${ms(t.warm.devtools)}${t.timed < part.length ? ` (${t.timed} of ${part.length} pages timed)` : ''} |`);
  }
  say();

  const all = totals(rows, times);
  const nineTotals = totals(nine, times);
  const ordinary = rows.filter((r) => !isDocs(r));
  const docs = rows.filter(isDocs);
  const ordinaryComplete = ordinary.filter((r) => r.judgement && !r.judgement.error && r.judgement.covered === r.controls);
  const docsShare = docs.map((r) => ({ name: r.name, share: r.judgement && !r.judgement.error ? r.judgement.covered / Math.max(r.controls, 1) : 0 }));
  const largest = Math.max(...rows.map((r) => r.pagewright.bytes));
  const small = changes.filter((c) => c.result.available && !c.bulk);
  const bulk = changes.filter((c) => c.result.available && c.bulk);
  say('| Target | Measured | |');
  say('|---|---|---|');
  say(`| every visible control of ordinary pages | ${ordinaryComplete.length} of ${ordinary.length} pages complete (${count(totals(ordinary, times).covered)} of ${count(totals(ordinary, times).controls)}) | ${met(ordinaryComplete.length === ordinary.length)} |`);
  say(`| ≥ 99.5% of visible controls on documentation pages | ${docsShare.map((d) => `${d.name} ${(100 * d.share).toFixed(1)}%`).join(', ')} | ${met(docsShare.every((d) => d.share >= 0.995))} |`);
  say(`| 0 hidden controls listed | ${all.hidden} | ${met(all.hidden === 0 && all.judged === rows.length)} |`);
  say(`| every sel unique | ${all.notUnique} not unique, ${all.unresolved} matching nothing | ${met(all.notUnique === 0 && all.unresolved === 0 && all.judged === rows.length)} |`);
  say(`| no answer over 200 KB as received | largest ${count(largest)} bytes | ${met(largest <= LIMIT_BYTES)} |`);
  if (nine.length === FIRST_NINE.size) {
    say(`| default answers of the first nine pages ≤ 100k tokens together | ${count(nineTotals.tokens.pagewright)} (Playwright MCP ${count(nineTotals.tokens.playwright)}, Chrome DevTools MCP ${count(nineTotals.tokens.devtools)}) | ${met(nineTotals.tokens.pagewright <= NINE_TOKENS)} |`);
  }
  say(`| \`changes\` after one small action ≤ 25% of the full answer | ${small.map((c) => `${c.name} ${percent(c.result.changesBytes, c.result.fullBytes)}`).join(', ') || 'n/a'} | ${small.length ? met(small.every((c) => c.result.ratio <= 0.25)) : 'n/a'} |`);
  say(`| \`changes\` after a bulk filter ≤ \`text\` | ${bulk.map((c) => `${c.name} ${count(c.result.changesBytes)} vs ${count(c.result.textBytes)} bytes`).join(', ') || 'n/a'} | ${bulk.length ? met(bulk.every((c) => c.result.textBytes !== undefined && c.result.changesBytes <= c.result.textBytes)) : 'n/a'} |`);
  const afterRead = afterRuns.filter((a) => !a.afterReadFailed).map((a) => a.afterReadMs);
  say(`| first description after a run that left the page as it was ≤ ${AFTER_RUN_MS} ms | median ${ms(afterRead.sort((a, b) => a - b)[afterRead.length >> 1])} ms, largest ${ms(Math.max(...afterRead))} ms (forced: median ${ms(afterRuns.map((a) => a.forcedMs).sort((a, b) => a - b)[afterRuns.length >> 1])} ms) | ${met(afterRead.length === afterRuns.length && Math.max(...afterRead) <= AFTER_RUN_MS)} |`);
  say(`| a click on a covered button refused, naming the cover | ${covered.map((c) => `${c.name}: ${c.refused ? 'refused' : 'NOT refused'}`).join(', ') || 'n/a'} | ${covered.length ? met(covered.every((c) => c.refused && /is on top of it/.test(c.message))) : 'n/a'} |`);
  say(`| warm get_page_context (force) beside the peers' navigate + snapshot (sum of per-page medians) | ${ratio(all.warm.pagewright, all.warm.playwright)} of Playwright MCP, ${ratio(all.warm.pagewright, all.warm.devtools)} of Chrome DevTools MCP | |`);
  say();

  say('`changes` answers:');
  for (const c of changes) {
    const r = c.result;
    say(r.available
      ? `- ${c.name} (${c.says}): ${count(r.changesBytes)} of ${count(r.fullBytes)} bytes (${percent(r.changesBytes, r.fullBytes)}), \`text\` ${count(r.textBytes)} bytes: ${r.answer.slice(0, 400)}`
      : `- ${c.name} (${c.says}): not available: ${r.why.slice(0, 300)}`);
  }
  say();
  say('First default description after a run (ms): read-only run, then after the page\'s action:');
  for (const a of afterRuns) {
    say(`- ${a.name}: forced ${ms(a.forcedMs)}; after a read-only run ${a.afterReadFailed ? 'failed' : ms(a.afterReadMs)}${a.afterActionMs === undefined ? '' : `; after its action ${a.afterActionFailed ? 'failed' : ms(a.afterActionMs)}`}`);
  }
  for (const c of covered) say(`- covered button ${c.sel} on ${c.name}: ${c.message.slice(0, 300)}`);
  say();

  say('What the default description missed or got wrong:');
  for (const row of rows) {
    const failure = times.get(row.url)?.failure;
    if (failure) say(`- ${row.name}: a warm get_page_context failed: ${failure.slice(0, 300)}`);
    const j = row.judgement;
    if (!j || j.error) { say(`- ${row.name}: ${j?.error ?? 'not judged'}${row.pagewright.error ? ` (${row.pagewright.error.slice(0, 200)})` : ''}`); continue; }
    const parts = [];
    if (j.missed.length > 0) {
      const byKind = new Map();
      for (const m of j.missed) {
        const key = `${m.kind}${m.inShadow ? ' in a shadow root' : ''}${m.inFrame ? ' in an iframe' : ''}`;
        byKind.set(key, [...(byKind.get(key) ?? []), m.text]);
      }
      parts.push(`missed ${j.missed.length}: ${[...byKind].map(([kind, texts]) => `${texts.length} ${kind} (${texts.slice(0, 3).map((t) => JSON.stringify(t)).join(', ')})`).join('; ')}`);
    }
    if (j.hidden > 0) parts.push(`hidden: ${j.hiddenItems.slice(0, 4).map((i) => i.sel).join(', ')}${j.hidden > 4 ? ', …' : ''}`);
    if (j.notUnique > 0) parts.push(`not unique: ${j.notUniqueItems.slice(0, 3).map((i) => `${i.sel} (${i.matches})`).join(', ')}${j.notUnique > 3 ? ', …' : ''}`);
    if (j.unresolved > 0) parts.push(`matching nothing: ${j.unresolvedItems.slice(0, 3).map((i) => `${i.frame ? `${i.frame} | ` : ''}${i.sel} (${i.problem})`).join(', ')}${j.unresolved > 3 ? ', …' : ''}`);
    say(`- ${row.name}: ${parts.length > 0 ? parts.join('. ') : 'nothing'}`);
  }
  console.log(lines.join('\n'));
}
