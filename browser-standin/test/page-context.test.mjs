// get_page_context's choices, active tab and cache, over a browser made of
// plain objects: what the page holds is tested end to end with Chromium.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CACHE_MS, createPageContext } from '../src/browser/page-context.mjs';

function fakeEngine() {
  const state = { collected: 0, navigations: [], launches: 0, active: undefined, held: 0 };
  const newPage = async () => {
    let url = 'about:blank';
    return {
      isClosed: () => false,
      url: () => url,
      on() {},
      setRequestInterception: async () => {},
      goto: async (address) => {
        state.navigations.push(address);
        url = address;
      },
      evaluate: async (fn, choice) => {
        state.collected += 1;
        return { url, title: `page ${state.collected}`, choice };
      },
    };
  };
  return {
    state,
    async acquire() {
      state.launches += 1;
      state.held += 1;
      return { browser: { newPage }, release: () => { state.held -= 1; } };
    },
    activeTab: () => state.active,
    setActiveTab: (profile, page) => { state.active = page; },
  };
}

test('defaults, the active tab, the cache per page and choice, force, and expiry', async () => {
  const engine = fakeEngine();
  let clock = 1_000_000;
  const context = createPageContext({ engine, log: { info() {} }, now: () => clock });
  const ask = (params) => context({ profileId: 'default', ...params });

  await assert.rejects(ask({}), /no page is open in the active tab: pass url to open one/);
  assert.equal(engine.state.launches, 0, 'no browser is started for a refused call');

  const first = await ask({ url: 'http://site.test/a' });
  assert.deepEqual(first.choice, { categories: ['skeleton', 'interactive'], maxDepth: 6, limits: first.choice.limits });
  assert.deepEqual(await ask({ url: 'http://site.test/a' }), first, 'the same page and choice come from the cache');
  assert.deepEqual(await ask({ url: 'http://site.test/a', categories: ['interactive', 'skeleton'] }), first, 'the order of categories is no new choice');
  assert.equal(engine.state.navigations.length, 1);

  const headings = await ask({ url: 'http://site.test/a', categories: ['headings'] });
  assert.notEqual(headings.title, first.title);
  assert.deepEqual((await ask({})).title, first.title, 'the active tab with the default choice is cached too');
  const forced = await ask({ force: true });
  assert.notEqual(forced.title, first.title);

  clock += CACHE_MS;
  const expired = await ask({ url: 'http://site.test/a' });
  assert.notEqual(expired.title, forced.title, 'after ten minutes the page is described again');
  assert.equal(engine.state.held, 0, 'every call gives the browser back');
});
