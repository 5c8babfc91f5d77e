// The measurements of one run, each a function of the peers it is handed:
// the default description of each page and its judgement against the
// reference, Playwright MCP's and Chrome DevTools MCP's snapshots of the same
// page, warm times of the three (interleaved, taking turns at going first),
// the size of a `changes` answer after one small action beside the full
// answer and `text`, the first description after a run, and a click on a
// covered button.
import { countTokens } from 'gpt-tokenizer';
import { openReference } from './reference.mjs';

export const tokensOf = (text) => countTokens(text, { disallowedSpecial: new Set() });

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// The `interactive` items of a description, as {sel, frame?} objects; null
// when the answer is not the JSON object a description should be.
function interactiveItems(text) {
  let answer;
  try { answer = JSON.parse(text); } catch { return null; }
  if (!answer || typeof answer !== 'object' || !Array.isArray(answer.interactive)) return null;
  return answer.interactive.filter((item) => item && typeof item.sel === 'string')
    .map((item) => (typeof item.frame === 'string' ? { sel: item.sel, frame: item.frame } : { sel: item.sel }));
}

// Sizes and coverage of one page: pagewright's default answer (which also
// warms its browser for the page), Playwright MCP's navigate and snapshot,
// and the reference's judgement of pagewright's items.
export async function measurePage({ pagewright, playwright, devtools, referenceBrowser, viewport, url }) {
  const row = { url };
  const described = await pagewright.describe({ url, force: true });
  row.pagewright = { bytes: described.bytes, tokens: tokensOf(described.text), error: described.isError ? described.text : undefined };
  const navigated = await playwright.navigate(url);
  const snapshot = await playwright.snapshot();
  row.playwright = { bytes: snapshot.bytes, tokens: tokensOf(snapshot.text), navigateBytes: navigated.bytes };
  const devNavigated = await devtools.navigate(url);
  const devSnapshot = await devtools.snapshot();
  row.devtools = { bytes: devSnapshot.bytes, tokens: tokensOf(devSnapshot.text), navigateBytes: devNavigated.bytes };

  const reference = await openReference(referenceBrowser, url, viewport);
  try {
    row.controls = reference.visibleControls.length;
    row.candidatesHidden = reference.controls.length - reference.visibleControls.length;
    const items = described.isError ? null : interactiveItems(described.text);
    if (described.isError) {
      row.judgement = { error: 'get_page_context failed' };
    } else if (items === null) {
      row.judgement = { error: 'the answer has no interactive list' };
    } else {
      const j = await reference.judge(items);
      row.judgement = {
        listed: j.listed, covered: j.covered, hidden: j.hidden.length, notUnique: j.notUnique.length, unresolved: j.unresolved.length,
        missed: j.missed.map(({ kind, text, inShadow, inFrame }) => ({ kind, text, inShadow, inFrame })),
        hiddenItems: j.hidden.map(({ item }) => item),
        notUniqueItems: j.notUnique.map(({ item, matches }) => ({ ...item, matches })),
        unresolvedItems: j.unresolved.map(({ item, problem }) => ({ ...item, problem })),
      };
    }
  } finally {
    await reference.close();
  }
  return row;
}

// Warm times: for each page, runs rounds of get_page_context with force and
// of each peer's navigate + snapshot, one after the other, the first of them
// taking turns between rounds. A failed get_page_context is counted and its
// first message kept; the median is of the runs that answered.
export async function measureWarmTimes({ pagewright, playwright, devtools, urls, runs }) {
  const times = new Map(urls.map((url) => [url, { pagewright: [], playwright: [], devtools: [], navigate: [], failures: 0, failure: undefined }]));
  for (let round = 0; round < runs; round += 1) {
    for (const url of urls) {
      const entry = times.get(url);
      const describe = async () => {
        const answer = await pagewright.describe({ url, force: true });
        if (answer.isError) {
          entry.failures += 1;
          entry.failure ??= answer.text;
        } else {
          entry.pagewright.push(answer.ms);
        }
      };
      const navigateAndSnapshot = async () => {
        const navigated = await playwright.navigate(url);
        const snapshot = await playwright.snapshot();
        entry.navigate.push(navigated.ms);
        entry.playwright.push(navigated.ms + snapshot.ms);
      };
      const devtoolsNavigateAndSnapshot = async () => {
        const navigated = await devtools.navigate(url);
        const snapshot = await devtools.snapshot();
        entry.devtools.push(navigated.ms + snapshot.ms);
      };
      const order = [describe, navigateAndSnapshot, devtoolsNavigateAndSnapshot];
      for (let i = 0; i < order.length; i += 1) await order[(i + round) % order.length]();
    }
  }
  return new Map([...times].map(([url, t]) => [url, {
    pagewright: t.pagewright.length > 0 ? median(t.pagewright) : undefined,
    playwright: median(t.playwright),
    devtools: median(t.devtools),
    navigate: median(t.navigate),
    failures: t.failures,
    failure: t.failure,
  }]));
}

// After a full description of the page, one small run on the active tab, then
// a description of what changed: its size beside the full answer's and beside
// `text` after the action. A build without the active tab for runs or without
// the `changes` category is reported as such.
export async function measureChanges({ pagewright, url, action }) {
  const full = await pagewright.describe({ url, force: true });
  if (full.isError) return { available: false, why: `full description failed: ${full.text}` };
  const acted = await pagewright.act(action.text === undefined ? { sel: action.sel, frame: action.frame } : { sel: action.sel, text: action.text });
  if (acted.isError) return { available: false, why: `the run could not act on the active tab: ${acted.text}` };
  const changes = await pagewright.describe({ categories: ['changes'] });
  if (changes.isError) return { available: false, why: `get_page_context with categories ['changes']: ${changes.text}` };
  const text = await pagewright.describe({ categories: ['text'] });
  return {
    available: true,
    fullBytes: full.bytes, fullTokens: tokensOf(full.text),
    changesBytes: changes.bytes, changesTokens: tokensOf(changes.text),
    textBytes: text.isError ? undefined : text.bytes,
    ratio: changes.bytes / full.bytes,
    answer: changes.text,
  };
}

// The first default description after a run: after a run that only reads the
// active tab (its title), and after one that changes it (the page's action),
// each beside a forced description of the same page.
export async function measureAfterRun({ pagewright, url, action }) {
  await pagewright.describe({ url, force: true });
  const forced = await pagewright.describe({ url, force: true });
  const read = await pagewright.read();
  const afterRead = await pagewright.describe({});
  let afterAction;
  if (action) {
    await pagewright.act(action.text === undefined ? { sel: action.sel, frame: action.frame } : { sel: action.sel, text: action.text });
    afterAction = await pagewright.describe({});
  }
  return {
    forcedMs: forced.ms, readRunMs: read.ms, afterReadMs: afterRead.ms, afterReadFailed: afterRead.isError,
    afterActionMs: afterAction?.ms, afterActionFailed: afterAction?.isError,
  };
}

// A click on a button that a banner covers: what the run is told.
export async function measureCoveredClick({ pagewright, url, sel }) {
  const opened = await pagewright.describe({ url, force: true });
  if (opened.isError) return { refused: false, message: `description failed: ${opened.text}` };
  const clicked = await pagewright.act({ sel });
  return { refused: clicked.isError, message: clicked.text };
}
