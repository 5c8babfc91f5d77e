// Prints a run's figures as Markdown: one row per corpus page and a total,
// the figures beside their targets, the `changes` answers, and what
// the description missed or got wrong on each page (kinds and examples).
const KB = 1024;
const LIMIT_BYTES = 200 * KB;
const count = (n) => n.toLocaleString('en-GB');
const ms = (n) => `${Math.round(n)}`;
const ratio = (a, b, digits = 2) => (b > 0 ? `${(a / b).toFixed(digits)}x` : 'n/a');
const met = (ok) => (ok ? 'met' : 'NOT met');

function warmCell(t, runs) {
  if (!t) return 'n/a';
  const failed = t.failures > 0 ? `, ${t.failures} of ${runs} get_page_context failed` : '';
  if (t.pagewright === undefined) return `failed / ${ms(t.playwright)}${failed}`;
  return `${ms(t.pagewright)} / ${ms(t.playwright)} (${ratio(t.pagewright, t.playwright)})${failed}`;
}

function coverageOf(row) {
  if (row.judgement?.error) return row.judgement.error;
  return `${count(row.judgement.covered)} / ${count(row.controls)}`;
}

export function printReport({ rows, times, changes, runs, build, viewport }) {
  const lines = [];
  const say = (line = '') => lines.push(line);
  const judged = rows.filter((r) => r.judgement && !r.judgement.error);
  const sum = (f) => rows.reduce((total, r) => total + f(r), 0);

  say(`Build: ${build}; viewport ${viewport.width}x${viewport.height}; warm times are medians of ${runs} runs.`);
  say();
  say('| Page | Tokens: pagewright / Playwright MCP | Bytes received: pagewright / Playwright MCP | Visible controls covered | Hidden items listed | Selectors not unique / matching nothing | Warm ms: pagewright (force) / Playwright MCP (navigate + snapshot) |');
  say('|---|---|---|---|---|---|---|');
  for (const row of rows) {
    const j = row.judgement ?? {};
    const t = times.get(row.url);
    say(`| ${row.name} | ${count(row.pagewright.tokens)} / ${count(row.playwright.tokens)} (${ratio(row.pagewright.tokens, row.playwright.tokens)}) `
      + `| ${count(row.pagewright.bytes)} / ${count(row.playwright.bytes)} | ${coverageOf(row)} | ${j.hidden ?? 'n/a'} `
      + `| ${j.notUnique ?? 'n/a'} / ${j.unresolved ?? 'n/a'} | ${warmCell(t, runs)} |`);
  }
  const tokens = { pagewright: sum((r) => r.pagewright.tokens), playwright: sum((r) => r.playwright.tokens) };
  const covered = judged.reduce((n, r) => n + r.judgement.covered, 0);
  const controls = judged.reduce((n, r) => n + r.controls, 0);
  const hidden = judged.reduce((n, r) => n + r.judgement.hidden, 0);
  const notUnique = judged.reduce((n, r) => n + r.judgement.notUnique, 0);
  const unresolved = judged.reduce((n, r) => n + r.judgement.unresolved, 0);
  // Pages on which every warm get_page_context failed have no median and
  // stay out of both sums.
  const timed = [...times.values()].filter((v) => v.pagewright !== undefined);
  const warm = timed.reduce((t, v) => ({ pagewright: t.pagewright + v.pagewright, playwright: t.playwright + v.playwright }), { pagewright: 0, playwright: 0 });
  const warmFailures = [...times.values()].reduce((n, v) => n + v.failures, 0);
  const warmScope = timed.length === times.size ? '' : `, over the ${timed.length} of ${times.size} pages with a median`;
  say(`| **total** | ${count(tokens.pagewright)} / ${count(tokens.playwright)} (${ratio(tokens.pagewright, tokens.playwright)}) `
    + `| ${count(sum((r) => r.pagewright.bytes))} / ${count(sum((r) => r.playwright.bytes))} | ${count(covered)} / ${count(controls)} | ${hidden} `
    + `| ${notUnique} / ${unresolved} | ${ms(warm.pagewright)} / ${ms(warm.playwright)} (${ratio(warm.pagewright, warm.playwright)})${warmFailures > 0 ? `, ${warmFailures} get_page_context failed` : ''} |`);
  say();

  const largest = Math.max(...rows.map((r) => r.pagewright.bytes));
  const everyPageCovered = rows.every((r) => r.judgement && !r.judgement.error && r.judgement.covered === r.controls);
  const done = changes.filter((c) => c.result.available);
  const worstChange = done.length > 0 ? Math.max(...done.map((c) => c.result.ratio)) : undefined;
  say('| Target | Measured | |');
  say('|---|---|---|');
  say(`| default answers in total ≤ 0.35x Playwright MCP's snapshot tokens | ${ratio(tokens.pagewright, tokens.playwright, 3)} | ${met(tokens.pagewright <= 0.35 * tokens.playwright)} |`);
  say(`| 100% of visible controls covered on every page | ${count(covered)} of ${count(controls)} (${(100 * covered / Math.max(controls, 1)).toFixed(1)}%), ${rows.filter((r) => r.judgement?.covered === r.controls).length} of ${rows.length} pages complete | ${met(everyPageCovered)} |`);
  say(`| 0 hidden controls listed | ${hidden} | ${met(hidden === 0 && judged.length === rows.length)} |`);
  say(`| every sel unique | ${notUnique} not unique, ${unresolved} matching nothing | ${met(notUnique === 0 && unresolved === 0 && judged.length === rows.length)} |`);
  say(`| no answer over 200 KB as received | largest ${count(largest)} bytes | ${met(largest <= LIMIT_BYTES)} |`);
  say(`| \`changes\` after one small action ≤ 25% of the full answer | ${done.length > 0 ? done.map((c) => `${c.name} ${(100 * c.result.ratio).toFixed(1)}%`).join(', ') : 'not available in this build'} | ${done.length > 0 ? met(worstChange <= 0.25 && done.length === changes.length) : 'n/a'} |`);
  say(`| warm get_page_context (force) ≤ 0.6x Playwright MCP navigate + snapshot | ${ratio(warm.pagewright, warm.playwright)} (sum of per-page medians${warmScope})${warmFailures > 0 ? `; ${warmFailures} warm get_page_context calls failed` : ''} | ${met(warm.pagewright <= 0.6 * warm.playwright && warmFailures === 0)} |`);
  say();

  say('`changes` answers:');
  for (const c of changes) {
    const r = c.result;
    say(r.available
      ? `- ${c.name} (${c.says}): ${count(r.changesBytes)} of ${count(r.fullBytes)} bytes (${(100 * r.ratio).toFixed(1)}%), ${count(r.changesTokens)} of ${count(r.fullTokens)} tokens: ${r.answer.slice(0, 300)}`
      : `- ${c.name} (${c.says}): not available: ${r.why.slice(0, 300)}`);
  }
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
