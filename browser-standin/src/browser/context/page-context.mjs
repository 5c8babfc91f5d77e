// get_page_context: a compact description of a page for the client that writes
// puppeteer tools. With url, the page is opened in the profile's active tab;
// without it, the active tab is described as it is now. Answers are kept ten
// minutes per page and choice, unless force asks again, the address
// redirected, or a run has used the browser since and the page has changed
// (page-watch.mjs tells); they are bounded in size. A page that does not
// answer in time costs one answer: its tab is ended.
import { randomUUID } from 'node:crypto';
import { invalidParams, NO_BROWSER_ENGINE, RpcError, TOOL_FAILED } from '../../pipe/rpc-error.mjs';
import { EngineError } from '../engine/engine.mjs';
import { endHungTab, stopScript, withDeadline } from '../engine/hung-tab.mjs';
import { loadProblem } from '../rules/nav-rules.mjs';
import { bound, sizeOf } from './description-bound.mjs';
import { createPageMemory } from './page-changes.mjs';
import { collectScript } from './page-collect.mjs';
import { guardPage } from '../rules/page-guard.mjs';
import { unchangedScript, watchScript } from './page-watch.mjs';
import { redactAddress } from '../../secret-names.mjs';

export { bound } from './description-bound.mjs';
export const CATEGORIES = [
  'skeleton',
  'interactive',
  'text',
  'changes',
  'forms',
  'headings',
  'links',
  'iframes',
  'tables',
  'media',
];
export const DEFAULT_CATEGORIES = ['skeleton', 'interactive'];
export const DEFAULT_MAX_DEPTH = 6;
// Categories that page on: "links@1000" starts at link 1000, as an answer's note says.
const PAGED = new Set(['interactive', 'text', 'forms', 'headings', 'links', 'iframes', 'tables', 'media']);
export const CACHE_MS = 10 * 60 * 1000;
// The client waits 30 seconds for an answer: loading and reading fit within it.
const NAVIGATION_TIMEOUT_MS = 15_000;
const ANSWER_DEADLINE_MS = 26_000;
// A large page on a busy machine can take seconds to answer even a trivial
// question; one is taken for hung only after this long, or after what the
// answer's deadline leaves once the tab's ending is paid for (never below
// PING_FLOOR_MS), so that a hung page's answer still arrives in time.
const PING_TIMEOUT_MS = 15_000;
const PING_FLOOR_MS = 8_000;
const HUNG_END_MS = 6_500;
// Past these, a category is cut before it is measured against the byte bound.
// No answer carries more than about 5000 controls within its bound, so no more are described.
const LIMITS = {
  items: 1000,
  controls: 5000,
  skeletonLines: 4000,
  briefLines: 40,
  text: { maxLines: 300, maxChars: 12_000, lineChars: 160 },
};
// What the default answer says of the rest, in one line.
const MORE =
  'more: categories ["text"] for the text, ["changes"] after an action for what changed, ' +
  '["skeleton"] for the whole tree; also forms, headings, links, iframes, tables, media';
const WATCH_KEY = `__watch${randomUUID().slice(0, 8)}`;
function choiceOf(params) {
  const url = params.url ?? '';
  if (typeof url !== 'string') throw invalidParams('url must be a string');
  if (url !== '') {
    const problem = loadProblem(url);
    if (problem) throw invalidParams(`url refused: ${problem}`);
  }
  let categories = params.categories ?? [];
  if (!Array.isArray(categories) || categories.some((c) => typeof c !== 'string'))
    throw invalidParams('categories must be a list of names');
  const from = {};
  categories = categories.map((name) => {
    const cursor = /^([a-z]+)@(\d{1,9})$/.exec(name);
    if (!cursor || !PAGED.has(cursor[1])) return name;
    from[cursor[1]] = Number(cursor[2]);
    return cursor[1];
  });
  const unknown = categories.filter((c) => !CATEGORIES.includes(c));
  if (unknown.length > 0)
    throw invalidParams(
      `unknown categories: ${unknown.join(', ')} (offered: ${CATEGORIES.join(', ')}; a long one pages on as name@N, such as links@1000)`,
    );
  // The skeleton asked for by name is the whole tree; the default answer's is brief.
  const asked = categories.length > 0;
  if (!asked) categories = DEFAULT_CATEGORIES;
  categories = CATEGORIES.filter((c) => categories.includes(c));
  const maxDepth = params.maxDepth ?? DEFAULT_MAX_DEPTH;
  if (!Number.isInteger(maxDepth) || maxDepth < 1) throw invalidParams('maxDepth must be a whole number, 1 or more');
  const force = params.force ?? false;
  if (typeof force !== 'boolean') throw invalidParams('force must be true or false');
  return { url, categories, maxDepth: Math.min(maxDepth, 64), force, skeleton: asked ? 'full' : 'brief', asked, from };
}

export function createPageContext({ engine, log, now = () => Date.now(), pingTimeoutMs = PING_TIMEOUT_MS }) {
  const cache = new Map();
  const memory = createPageMemory();

  // A stored answer counts only for the same tab, at the same address, with
  // no run's use of the browser since, or with the page unchanged since.
  async function cached(key, page) {
    const hit = cache.get(key);
    if (hit && now() - hit.at < CACHE_MS && hit.page === page && !page.isClosed() && page.url() === hit.url) {
      const generation = engine.generation(hit.profileId);
      if (hit.generation === generation) return hit.value;
      const unchanged =
        hit.watch !== undefined &&
        (await withDeadline(page.evaluate(unchangedScript(WATCH_KEY, hit.watch)), 1000).catch(() => undefined))
          ?.value === true;
      if (unchanged && page.url() === hit.url) {
        hit.generation = generation;
        return hit.value;
      }
    }
    if (hit) cache.delete(key);
    return undefined;
  }

  function remember(key, entry) {
    for (const [k, hit] of cache) if (now() - hit.at >= CACHE_MS || hit.page.isClosed()) cache.delete(k);
    cache.set(key, { at: now(), ...entry });
  }

  async function openTab(profileId, lease) {
    const current = engine.activeTab(profileId);
    if (current) return current;
    // A window of its own, like a run's page, so that no other page hides it.
    const page = await lease.newPage();
    await guardPage(page, { domainsAllowed: undefined });
    engine.setActiveTab(profileId, page);
    return page;
  }

  // Loads the address; a page still loading when the time is up is described
  // as far as it got.
  async function load(page, url) {
    const before = page.url();
    try {
      await page.goto(url, { waitUntil: 'load', timeout: NAVIGATION_TIMEOUT_MS });
      return undefined;
    } catch (err) {
      if (err?.name !== 'TimeoutError') throw new RpcError(TOOL_FAILED, `the page could not be opened: ${err.message}`);
      // Nothing of the new page arrived: the tab still shows the one before.
      if (page.url() === before && before !== url) {
        throw new RpcError(TOOL_FAILED, `the page did not start loading within ${NAVIGATION_TIMEOUT_MS / 1000} s`);
      }
      return `the page had not finished loading after ${NAVIGATION_TIMEOUT_MS / 1000} s: described as far as it had got`;
    }
  }

  // A page that does not answer a trivial question in time never yields: its
  // tab is ended. One that answers is read until the answer's deadline; past
  // it, the reading is stopped and the tab kept.
  async function read(profileId, page, choice, deadline) {
    const wanted = new Set(choice.categories);
    const script = collectScript({
      categories: choice.categories.filter((c) => c !== 'interactive' && c !== 'text' && c !== 'changes'),
      maxDepth: choice.maxDepth,
      skeleton: choice.skeleton,
      from: choice.from,
      limits: LIMITS,
      controls: wanted.has('interactive') || wanted.has('changes'),
      text: wanted.has('interactive') || wanted.has('text') || wanted.has('changes'),
    });
    const failed = (err) => {
      throw new RpcError(TOOL_FAILED, `the page could not be read: ${err.message}`);
    };
    const pingMs = Math.min(pingTimeoutMs, Math.max(deadline - now() - HUNG_END_MS, PING_FLOOR_MS));
    const ping = await withDeadline(page.evaluate('1'), pingMs).catch(failed);
    if (ping.timedOut) {
      log.info(`[Browser] The page of profile ${profileId} did not answer within ${pingMs / 1000} s: ending its tab`);
      if (engine.activeTab(profileId) === page) engine.setActiveTab(profileId, undefined);
      await endHungTab(page);
      throw new RpcError(
        TOOL_FAILED,
        `the page did not answer within ${Math.round(pingMs / 100) / 10} s (a script on it never yields): ` +
          'its tab was ended; pass url to open a page again',
      );
    }
    const outcome = await withDeadline(page.evaluate(script), Math.max(deadline - now(), 1000)).catch(failed);
    if (outcome.timedOut) {
      await stopScript(page);
      throw new RpcError(
        TOOL_FAILED,
        'the page is too large to describe within the time limit: ask for fewer categories, or read it with a tool script',
      );
    }
    return outcome.value;
  }

  return async function pageContext(params) {
    const started = now();
    const profileId = params.profileId;
    const choice = choiceOf(params);
    const choiceKey = `${choice.categories.join(',')}|${choice.maxDepth}|${choice.skeleton}|${JSON.stringify(choice.from)}`;
    const cacheable = !choice.force && !choice.categories.includes('changes');
    const current = engine.activeTab(profileId);
    if (cacheable && current) {
      const hit = await cached(`${profileId}\n${choice.url || current.url()}\n${choiceKey}`, current);
      if (hit) return hit;
    }
    if (choice.url === '' && !current) {
      throw new RpcError(TOOL_FAILED, 'no page is open in the active tab: pass url to open one');
    }
    if (choice.url !== '' && engine.activeTabHeld(profileId)) {
      throw new RpcError(
        TOOL_FAILED,
        'the active tab is held by a running tool: call without url to describe it, or wait for the run to end',
      );
    }
    let lease;
    try {
      lease = await engine.acquire(profileId, { describing: choice.url });
    } catch (err) {
      if (err instanceof EngineError) throw new RpcError(NO_BROWSER_ENGINE, err.message);
      throw err;
    }
    try {
      const page = choice.url === '' ? engine.activeTab(profileId) : await openTab(profileId, lease);
      if (!page) throw new RpcError(TOOL_FAILED, 'no page is open in the active tab: pass url to open one');
      const loadNote = choice.url === '' ? undefined : await load(page, choice.url);
      const generation = engine.generation(profileId);
      // Watched from before the reading, so that a run that leaves the page as it is costs no new one.
      const watch = randomUUID();
      const watching = await withDeadline(page.evaluate(watchScript(WATCH_KEY, watch)), 1000).catch(() => undefined);
      const collected = await read(profileId, page, choice, started + ANSWER_DEADLINE_MS);
      const wanted = new Set(choice.categories);
      const items = collected.controls?.items;
      const text = collected.text?.lines;
      const lines = text?.map((line, i) => ({ line, box: collected.text.boxes?.[i] }));
      // Controls and text are read for the memory of changes too; they go out only when asked for.
      const { controls, boxes, ...answer } = collected;
      delete answer.text;
      if (wanted.has('text')) {
        answer.text = text;
        const start = choice.from.text ?? 0;
        if (collected.text.unread) {
          answer.note = [
            answer.note,
            `text: lines ${start + 1} to ${start + text.length}; the next with categories ["text@${start + text.length}"]`,
          ]
            .filter(Boolean)
            .join('; ');
        }
      }
      if (wanted.has('changes'))
        answer.changes = memory.changes(profileId, page, { url: collected.url, items, text: lines, boxes });
      if (loadNote) answer.note = [loadNote, answer.note].filter(Boolean).join('; ');
      if (!choice.asked) answer.note = [answer.note, MORE].filter(Boolean).join('; ');
      // A page of a long list is no whole description to compare the next with.
      if (Object.keys(choice.from).length === 0)
        memory.remember(profileId, page, { url: collected.url, items, text: lines, boxes });
      const bounded = bound(
        answer,
        wanted.has('interactive') ? controls.items : undefined,
        undefined,
        controls?.total,
        choice.from,
      );
      // Under the address the page ended at: a redirect is no answer for the address asked.
      remember(`${profileId}\n${page.url()}\n${choiceKey}`, {
        value: bounded,
        page,
        url: page.url(),
        profileId,
        generation,
        watch: watching?.value === true ? watch : undefined,
      });
      log.info(
        `[Browser] Page context of ${redactAddress(page.url())} (${choice.categories.join(', ')}): ${sizeOf(bounded)} bytes`,
      );
      return bounded;
    } finally {
      lease.release();
    }
  };
}
