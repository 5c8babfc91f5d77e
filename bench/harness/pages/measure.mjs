// The measurements of one run, each a function of the peers it is handed:
// the default description of each page and its judgement against the
// reference, Playwright MCP's snapshot of the same page, warm times of both
// (interleaved, alternating which goes first), and the size of a `changes`
// answer after one small action.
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
export async function measurePage({ pagewright, playwright, referenceBrowser, viewport, url }) {
  const row = { url };
  const described = await pagewright.describe({ url, force: true });
  row.pagewright = { bytes: described.bytes, tokens: tokensOf(described.text), error: described.isError ? described.text : undefined };
  const navigated = await playwright.navigate(url);
  const snapshot = await playwright.snapshot();
  row.playwright = { bytes: snapshot.bytes, tokens: tokensOf(snapshot.text), navigateBytes: navigated.bytes };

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
// of Playwright MCP's navigate + snapshot, the two one after the other, the
// first of them alternating between rounds. A failed get_page_context is
// counted and its first message kept; the median is of the runs that answered.
export async function measureWarmTimes({ pagewright, playwright, urls, runs }) {
  const times = new Map(urls.map((url) => [url, { pagewright: [], playwright: [], navigate: [], failures: 0, failure: undefined }]));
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
      if (round % 2 === 0) { await describe(); await navigateAndSnapshot(); } else { await navigateAndSnapshot(); await describe(); }
    }
  }
  return new Map([...times].map(([url, t]) => [url, {
    pagewright: t.pagewright.length > 0 ? median(t.pagewright) : undefined,
    playwright: median(t.playwright),
    navigate: median(t.navigate),
    failures: t.failures,
    failure: t.failure,
  }]));
}

// After a full description of the page, one small run on the active tab, then
// a description of what changed: its size beside the full answer's. A build
// without the active tab for runs or without the `changes` category is
// reported as such.
export async function measureChanges({ pagewright, url, action }) {
  const full = await pagewright.describe({ url, force: true });
  if (full.isError) return { available: false, why: `full description failed: ${full.text}` };
  const acted = await pagewright.act(action.text === undefined ? { sel: action.sel } : { sel: action.sel, text: action.text });
  if (acted.isError) return { available: false, why: `the run could not act on the active tab: ${acted.text}` };
  const changes = await pagewright.describe({ categories: ['changes'] });
  if (changes.isError) return { available: false, why: `get_page_context with categories ['changes']: ${changes.text}` };
  return {
    available: true,
    fullBytes: full.bytes, fullTokens: tokensOf(full.text),
    changesBytes: changes.bytes, changesTokens: tokensOf(changes.text),
    ratio: changes.bytes / full.bytes,
    answer: changes.text,
  };
}
