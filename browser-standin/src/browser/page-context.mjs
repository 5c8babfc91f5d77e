// get_page_context: a compact description of a page for the client that writes
// puppeteer tools. With url, the page is opened in the profile's active tab;
// without it, the active tab is described as it is. Answers are kept ten
// minutes per page and choice, unless force asks again, and bounded in size.
import { invalidParams, NO_BROWSER_ENGINE, RpcError, TOOL_FAILED } from '../rpc-error.mjs';
import { EngineError } from './engine.mjs';
import { loadProblem } from './nav-rules.mjs';
import { collectPage } from './page-collect.mjs';
import { guardPage } from './page-host.mjs';

export const CATEGORIES = ['skeleton', 'interactive', 'forms', 'headings', 'links', 'iframes', 'tables', 'media'];
export const DEFAULT_CATEGORIES = ['skeleton', 'interactive'];
export const DEFAULT_MAX_DEPTH = 6;
export const CACHE_MS = 10 * 60 * 1000;
export const MAX_ANSWER_BYTES = 200 * 1024;
const NAVIGATION_TIMEOUT_MS = 20_000;
// Past these, a page is cut before it is measured against the byte bound.
const LIMITS = { items: 1000, skeletonLines: 4000 };

function choiceOf(params) {
  const url = params.url ?? '';
  if (typeof url !== 'string') throw invalidParams('url must be a string');
  if (url !== '') {
    const problem = loadProblem(url);
    if (problem) throw invalidParams(`url refused: ${problem}`);
  }
  let categories = params.categories ?? [];
  if (!Array.isArray(categories) || categories.some((c) => typeof c !== 'string')) throw invalidParams('categories must be a list of names');
  const unknown = categories.filter((c) => !CATEGORIES.includes(c));
  if (unknown.length > 0) throw invalidParams(`unknown categories: ${unknown.join(', ')} (offered: ${CATEGORIES.join(', ')})`);
  if (categories.length === 0) categories = DEFAULT_CATEGORIES;
  categories = CATEGORIES.filter((c) => categories.includes(c));
  const maxDepth = params.maxDepth ?? DEFAULT_MAX_DEPTH;
  if (!Number.isInteger(maxDepth) || maxDepth < 0) throw invalidParams('maxDepth must be a whole number, 0 or more');
  const force = params.force ?? false;
  if (typeof force !== 'boolean') throw invalidParams('force must be true or false');
  return { url, categories, maxDepth: Math.min(maxDepth, 64), force };
}

function bytes(value) {
  return Buffer.byteLength(JSON.stringify(value));
}

// Cuts the longest parts until the answer fits, and says what was cut.
export function bound(answer, maxBytes = MAX_ANSWER_BYTES) {
  if (bytes(answer) <= maxBytes) return answer;
  const result = { ...answer };
  const notes = result.note ? [result.note] : [];
  const cutCounts = new Map();
  for (let round = 0; round < 64 && bytes(result) > maxBytes; round += 1) {
    let longest;
    for (const name of CATEGORIES) {
      if (result[name] === undefined) continue;
      const size = bytes(result[name]);
      if (!longest || size > longest.size) longest = { name, size };
    }
    if (!longest) break;
    const { name } = longest;
    if (name === 'skeleton') {
      const lines = result.skeleton.split('\n');
      if (!cutCounts.has(name)) cutCounts.set(name, lines.length);
      result.skeleton = lines.slice(0, Math.floor(lines.length / 2)).join('\n');
    } else {
      if (!cutCounts.has(name)) cutCounts.set(name, result[name].length);
      result[name] = result[name].slice(0, Math.floor(result[name].length / 2));
    }
  }
  for (const [name, before] of cutCounts) {
    const after = name === 'skeleton' ? (result.skeleton === '' ? 0 : result.skeleton.split('\n').length) : result[name].length;
    notes.push(`${name}: ${after} of ${before} ${name === 'skeleton' ? 'lines' : 'items'} kept to stay within ${maxBytes / 1024} KB`);
  }
  result.note = notes.join('; ');
  return result;
}

export function createPageContext({ engine, log, now = () => Date.now() }) {
  const cache = new Map();

  function cached(key) {
    const hit = cache.get(key);
    if (hit && now() - hit.at < CACHE_MS) return hit.value;
    cache.delete(key);
    return undefined;
  }

  function remember(key, value) {
    for (const [k, hit] of cache) if (now() - hit.at >= CACHE_MS) cache.delete(k);
    cache.set(key, { at: now(), value });
  }

  async function activeTab(profileId, browser) {
    const current = engine.activeTab(profileId);
    if (current && !current.isClosed()) return current;
    // A window of its own, like every run's page: a tab would open in the window
    // made last, a run's, and hide that run's page behind it.
    const page = await browser.newPage({ type: 'window' });
    await guardPage(page, { domainsAllowed: undefined });
    engine.setActiveTab(profileId, page);
    return page;
  }

  return async function pageContext(params) {
    const profileId = params.profileId;
    const choice = choiceOf(params);
    const choiceKey = `${choice.categories.join(',')}|${choice.maxDepth}`;
    if (choice.url !== '' && !choice.force) {
      const hit = cached(`${profileId}\n${choice.url}\n${choiceKey}`);
      if (hit) return hit;
    }
    if (choice.url === '' && !engine.activeTab(profileId)) {
      throw new RpcError(TOOL_FAILED, 'no page is open in the active tab: pass url to open one');
    }
    let lease;
    try {
      lease = await engine.acquire(profileId);
    } catch (err) {
      if (err instanceof EngineError) throw new RpcError(NO_BROWSER_ENGINE, err.message);
      throw err;
    }
    try {
      const page = choice.url === '' ? engine.activeTab(profileId) : await activeTab(profileId, lease.browser);
      if (!page || page.isClosed()) throw new RpcError(TOOL_FAILED, 'no page is open in the active tab: pass url to open one');
      if (choice.url !== '') {
        try {
          await page.goto(choice.url, { waitUntil: 'load', timeout: NAVIGATION_TIMEOUT_MS });
        } catch (err) {
          throw new RpcError(TOOL_FAILED, `the page could not be opened: ${err.message}`);
        }
      }
      const key = `${profileId}\n${page.url()}\n${choiceKey}`;
      if (!choice.force) {
        const hit = cached(key);
        if (hit) return hit;
      }
      const collected = await page.evaluate(collectPage, { categories: choice.categories, maxDepth: choice.maxDepth, limits: LIMITS });
      const answer = bound(collected);
      remember(key, answer);
      if (choice.url !== '' && choice.url !== page.url()) remember(`${profileId}\n${choice.url}\n${choiceKey}`, answer);
      log.info(`[Browser] Page context of ${page.url()} (${choice.categories.join(', ')}): ${bytes(answer)} bytes`);
      return answer;
    } finally {
      lease.release();
    }
  };
}
