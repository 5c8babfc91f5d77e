// get_page_context's choices, active tab, cache, changes and hung pages, over
// a browser made of plain objects: what the page holds is tested against
// Chromium in page-collect.test.mjs and end to end.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CACHE_MS, createPageContext } from '../src/browser/page-context.mjs';

// pages: address -> what the page shows ({ items, lines, redirect, hang }).
function fakeEngine(pages = {}) {
  const state = { collected: 0, navigations: [], launches: 0, active: undefined, held: 0, generation: 0, closed: 0 };
  const newPage = async () => {
    let url = 'about:blank';
    let closed = false;
    return {
      isClosed: () => closed,
      url: () => url,
      on() {},
      setRequestInterception: async () => {},
      goto: async (address) => {
        state.navigations.push(address);
        const { redirect, loading } = pages[address] ?? {};
        if (loading !== 'never') url = redirect ?? address;
        if (loading) throw Object.assign(new Error('Navigation timeout of 15000 ms exceeded'), { name: 'TimeoutError' });
      },
      evaluate: async (script) => {
        const shown = pages[url] ?? {};
        if (shown.hang) return new Promise(() => {});
        if (script === '1') return 1;
        state.collected += 1;
        return {
          url,
          title: `page ${state.collected}`,
          controls: { items: (shown.items ?? []).map((item) => ({ item, rank: 1 })), total: (shown.items ?? []).length },
          text: { lines: shown.lines ?? [], total: (shown.lines ?? []).length },
        };
      },
      createCDPSession: async () => ({ send: async () => {}, detach: async () => {} }),
      close: async () => {
        closed = true;
        state.closed += 1;
      },
    };
  };
  return {
    state,
    async acquire() {
      state.launches += 1;
      state.held += 1;
      return { browser: { newPage }, newPage, release: () => { state.held -= 1; } };
    },
    activeTab: () => (state.active && !state.active.isClosed() ? state.active : undefined),
    activeTabHeld: () => false,
    setActiveTab: (profile, page) => { state.active = page; },
    generation: () => state.generation,
  };
}

test('defaults, the active tab, the cache per page and choice, force, a run\'s use, a redirect, and expiry', async () => {
  const engine = fakeEngine({ 'http://site.test/old': { redirect: 'http://site.test/new' } });
  let clock = 1_000_000;
  const context = createPageContext({ engine, log: { info() {} }, now: () => clock });
  const ask = (params) => context({ profileId: 'default', ...params });

  await assert.rejects(ask({}), /no page is open in the active tab: pass url to open one/);
  assert.equal(engine.state.launches, 0, 'no browser is started for a refused call');

  const first = await ask({ url: 'http://site.test/a' });
  assert.deepEqual(Object.keys(first).sort(), ['interactive', 'title', 'url']);
  assert.deepEqual(await ask({ url: 'http://site.test/a' }), first, 'the same page and choice come from the cache');
  assert.deepEqual(await ask({ url: 'http://site.test/a', categories: ['interactive', 'skeleton'] }), first, 'the order of categories is no new choice');
  assert.equal(engine.state.navigations.length, 1);

  const headings = await ask({ url: 'http://site.test/a', categories: ['headings'] });
  assert.notEqual(headings.title, first.title);
  assert.deepEqual((await ask({})).title, first.title, 'the active tab with the default choice is cached too');
  const forced = await ask({ force: true });
  assert.notEqual(forced.title, first.title);

  // A run that used the browser since makes every stored answer old.
  engine.state.generation += 1;
  const afterRun = await ask({});
  assert.notEqual(afterRun.title, forced.title);
  assert.equal((await ask({})).title, afterRun.title);

  // An address that redirected is loaded again each time.
  const redirected = await ask({ url: 'http://site.test/old' });
  assert.equal(redirected.url, 'http://site.test/new');
  assert.notEqual((await ask({ url: 'http://site.test/old' })).title, redirected.title);

  clock += CACHE_MS;
  const expired = await ask({});
  assert.notEqual(expired.title, redirected.title, 'after ten minutes the page is described again');
  assert.equal(engine.state.held, 0, 'every call gives the browser back');
});

test('bad choices are refused with a clear message', async () => {
  const context = createPageContext({ engine: fakeEngine(), log: { info() {} } });
  const cases = [
    [{ url: 'file:///etc/passwd' }, /url refused: only http and https addresses are allowed \(got file:\)/],
    [{ url: 'ftp://site.test/' }, /url refused: only http and https addresses are allowed \(got ftp:\)/],
    [{ categories: ['skeleton', 'pictures'] }, /unknown categories: pictures \(offered: skeleton, interactive, text, changes,/],
    [{ categories: 'skeleton' }, /categories must be a list of names/],
    [{ maxDepth: 0 }, /maxDepth must be a whole number, 1 or more/],
    [{ maxDepth: -3 }, /maxDepth must be a whole number, 1 or more/],
    [{ maxDepth: 2.5 }, /maxDepth must be a whole number, 1 or more/],
    [{ force: 'yes' }, /force must be true or false/],
  ];
  for (const [params, message] of cases) await assert.rejects(context({ profileId: 'default', url: 'http://site.test/', ...params }), message, JSON.stringify(params));
});

test('changes against the last description of the page: items added, removed, changed, text that appeared or went', async () => {
  const shown = {
    'http://site.test/form': {
      items: [{ sel: '#user', kind: 'input:text', name: 'User' }, { sel: '#go', kind: 'button', name: 'Go' },
        { sel: 'button', frame: '#f', kind: 'button', name: 'Inner' }],
      lines: ['h1: Sign in', 'Enter your name'],
    },
  };
  const engine = fakeEngine(shown);
  const context = createPageContext({ engine, log: { info() {} } });
  const ask = (params) => context({ profileId: 'default', ...params });
  const url = 'http://site.test/form';

  assert.match((await ask({ url, categories: ['changes'] })).changes.note, /no earlier description of this page/);
  assert.deepEqual((await ask({ categories: ['changes'] })).changes, { none: true });
  shown[url] = {
    items: [{ sel: '#user', kind: 'input:text', name: 'User', value: 'ada' }, { sel: '#done', kind: 'button', name: 'Done' },
      { sel: 'button', frame: '#f', kind: 'button', name: 'Inner' }],
    lines: ['h1: Sign in', 'status: Welcome, Ada'],
  };
  const { changes } = await ask({ categories: ['changes'] });
  assert.deepEqual(changes, {
    added: [{ sel: '#done', kind: 'button', name: 'Done' }],
    removed: [{ sel: '#go' }],
    changed: [{ sel: '#user', value: 'ada', was: { value: null } }],
    textAppeared: ['status: Welcome, Ada'],
    textWent: ['Enter your name'],
  });
  assert.deepEqual((await ask({ categories: ['changes'] })).changes, { none: true }, 'changes are never served from the cache');
});

test('a page that never yields costs one answer: its tab is ended and the next call works', async () => {
  const engine = fakeEngine({ 'http://site.test/spin': { hang: true } });
  const context = createPageContext({ engine, log: { info() {} }, pingTimeoutMs: 200 });
  const ask = (params) => context({ profileId: 'default', ...params });
  await assert.rejects(ask({ url: 'http://site.test/spin' }), /the page did not answer within 0\.2 s \(a script on it never yields\): its tab was ended/);
  assert.equal(engine.state.closed, 1);
  assert.equal(engine.state.held, 0);
  await assert.rejects(ask({}), /no page is open in the active tab/);
  assert.equal((await ask({ url: 'http://site.test/a' })).url, 'http://site.test/a');
});

test('a page that never finishes loading is described as far as it got; one that never starts is an error', async () => {
  const engine = fakeEngine({
    'http://site.test/endless': { loading: 'slow', lines: ['h1: Partial'] },
    'http://site.test/silent': { loading: 'never' },
  });
  const context = createPageContext({ engine, log: { info() {} } });
  const ask = (params) => context({ profileId: 'default', ...params });
  const partial = await ask({ url: 'http://site.test/endless', categories: ['text'] });
  assert.deepEqual(partial.text, ['h1: Partial']);
  assert.match(partial.note, /^the page had not finished loading after 15 s: described as far as it had got$/);
  await assert.rejects(ask({ url: 'http://site.test/silent' }), /the page did not start loading within 15 s/);
  assert.equal((await ask({ url: 'http://site.test/a' })).url, 'http://site.test/a', 'the next call works');
});
