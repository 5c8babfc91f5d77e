// get_page_context's choices, active tab, cache, changes and hung pages, over
// a browser made of plain objects: what the page holds is tested against
// Chromium in page-collect.test.mjs and end to end.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CACHE_MS, createPageContext } from '../src/browser/context/page-context.mjs';

// pages: address -> what the page shows ({ items, lines, boxes, redirect, hang });
// an item's id is its identity in the page (its selector when it has none).
// state.changed tells the page's watch that the page changed since it began.
function fakeEngine(pages = {}) {
  const state = {
    collected: 0,
    navigations: [],
    launches: 0,
    active: undefined,
    held: 0,
    generation: 0,
    closed: 0,
    changed: false,
    watching: undefined,
  };
  const newPage = async () => {
    let url = 'about:blank';
    let closed = false;
    return {
      isClosed: () => closed,
      url: () => url,
      on() {},
      // The driver's own session of the page, whose held requests the guard watches.
      _client: () => ({ on() {} }),
      setRequestInterception: async () => {},
      goto: async (address) => {
        state.navigations.push(address);
        const { redirect, loading } = pages[address] ?? {};
        if (loading !== 'never') url = redirect ?? address;
        if (loading)
          throw Object.assign(new Error('Navigation timeout of 15000 ms exceeded'), { name: 'TimeoutError' });
      },
      evaluate: async (script) => {
        const shown = pages[url] ?? {};
        if (shown.hang) return new Promise(() => {});
        if (script === '1') return 1;
        if (script.includes('watchPage')) {
          state.watching = JSON.parse(script.match(/, ("[0-9a-f-]{36}"), /)[1]);
          state.changed = false;
          return true;
        }
        if (script.includes('w.token')) return script.includes(JSON.stringify(state.watching)) && !state.changed;
        state.collected += 1;
        const items = shown.items ?? [];
        const lines = shown.lines ?? [];
        return {
          url,
          title: `page ${state.collected}`,
          controls: {
            items: items.map(({ id, box, ...item }) => ({ item, rank: 1, id: id ?? item.sel, box })),
            total: items.length,
          },
          text: {
            lines: lines.map((line) => (typeof line === 'string' ? line : line.line)),
            boxes: lines.map((line) => line.box),
            total: lines.length,
          },
          boxes: shown.boxes ?? {},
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
      return {
        browser: { newPage },
        newPage,
        release: () => {
          state.held -= 1;
        },
      };
    },
    activeTab: () => (state.active && !state.active.isClosed() ? state.active : undefined),
    activeTabHeld: () => false,
    setActiveTab: (profile, page) => {
      state.active = page;
    },
    generation: () => state.generation,
  };
}

test("defaults, the active tab, the cache per page and choice, force, a run's use, a redirect, and expiry", async () => {
  const engine = fakeEngine({ 'http://site.test/old': { redirect: 'http://site.test/new' } });
  let clock = 1_000_000;
  const context = createPageContext({ engine, log: { info() {} }, now: () => clock });
  const ask = (params) => context({ profileId: 'default', ...params });

  await assert.rejects(ask({}), /no page is open in the active tab: pass url to open one/);
  assert.equal(engine.state.launches, 0, 'no browser is started for a refused call');

  const first = await ask({ url: 'http://site.test/a' });
  assert.deepEqual(Object.keys(first).sort(), ['interactive', 'note', 'title', 'url']);
  assert.match(
    first.note,
    /^more: categories \["text"\] for the text, \["changes"\] after an action for what changed, \["skeleton"\] for the whole tree/,
  );
  assert.deepEqual(await ask({ url: 'http://site.test/a' }), first, 'the same page and choice come from the cache');
  const named = await ask({ url: 'http://site.test/a', categories: ['interactive', 'skeleton'] });
  assert.notEqual(named.title, first.title, 'the skeleton named is the whole tree, another choice than the default');
  assert.equal(named.note, undefined, 'an answer to categories named has no word on the others');
  assert.deepEqual(
    await ask({ url: 'http://site.test/a', categories: ['skeleton', 'interactive'] }),
    named,
    'the order of categories is no new choice',
  );
  assert.equal(engine.state.navigations.length, 2);

  const headings = await ask({ url: 'http://site.test/a', categories: ['headings'] });
  assert.notEqual(headings.title, first.title);
  assert.deepEqual((await ask({})).title, first.title, 'the active tab with the default choice is cached too');
  const forced = await ask({ force: true });
  assert.notEqual(forced.title, first.title);

  // A run that used the browser but left the page as it was costs no new
  // reading; once the page has changed, every stored answer is old.
  engine.state.generation += 1;
  assert.equal((await ask({})).title, forced.title, 'the page is unchanged since it was described');
  engine.state.generation += 1;
  engine.state.changed = true;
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
    [
      { categories: ['skeleton', 'pictures'] },
      /unknown categories: pictures \(offered: skeleton, interactive, text, changes,/,
    ],
    [{ categories: 'skeleton' }, /categories must be a list of names/],
    [{ maxDepth: 0 }, /maxDepth must be a whole number, 1 or more/],
    [{ maxDepth: -3 }, /maxDepth must be a whole number, 1 or more/],
    [{ maxDepth: 2.5 }, /maxDepth must be a whole number, 1 or more/],
    [{ force: 'yes' }, /force must be true or false/],
  ];
  for (const [params, message] of cases)
    await assert.rejects(
      context({ profileId: 'default', url: 'http://site.test/', ...params }),
      message,
      JSON.stringify(params),
    );
});

test('changes against the last description: by identity, an emptied field "", removed controls named without a selector, lines kept when repeated', async () => {
  const url = 'http://site.test/form';
  const shown = {
    [url]: {
      items: [
        { id: 'u', sel: '#user', kind: 'input:text', name: 'User', value: 'ada' },
        { id: 'g', sel: '#go', kind: 'button', name: 'Go' },
        { id: 'i', sel: 'button', frame: '#f', kind: 'button', name: 'Inner' },
      ],
      lines: ['h1: Sign in', 'Enter your name', 'Total | 1'],
    },
  };
  const engine = fakeEngine(shown);
  const context = createPageContext({ engine, log: { info() {} } });
  const ask = (params) => context({ profileId: 'default', ...params });

  assert.match((await ask({ url, categories: ['changes'] })).changes.note, /no earlier description of this page/);
  assert.deepEqual((await ask({ categories: ['changes'] })).changes, { none: true });
  // The field moved (a new element before it) and was emptied; #go went and a new element now has its selector.
  shown[url] = {
    items: [
      { id: 'n', sel: '#user', kind: 'input:text', name: 'Promo', value: '' },
      { id: 'u', sel: 'form input:nth-of-type(2)', kind: 'input:text', name: 'User', value: '' },
      { id: 'd', sel: '#go', kind: 'button', name: 'Done' },
      { id: 'i', sel: 'button', frame: '#f', kind: 'button', name: 'Inner' },
    ],
    lines: ['h1: Sign in', 'Total | 1', 'Total | 1'],
  };
  const { changes } = await ask({ categories: ['changes'] });
  assert.deepEqual(changes, {
    changed: [{ sel: 'form input:nth-of-type(2)', value: '', name: 'User', was: { value: 'ada' } }],
    added: [
      { sel: '#user', kind: 'input:text', name: 'Promo', value: '' },
      { sel: '#go', kind: 'button', name: 'Done' },
    ],
    removed: ["button 'Go'"],
    textAppeared: ['Total | 1'],
    textWent: ['Enter your name'],
  });
  assert.deepEqual(
    (await ask({ categories: ['changes'] })).changes,
    { none: true },
    'changes are never served from the cache',
  );
});

test('a bulk change is summed up per container, with the rows before and after and the first few of what came and went', async () => {
  const url = 'http://site.test/invoices';
  const rows = (n, from = 0) =>
    Array.from({ length: n }, (_, i) => ({
      id: `r${from + i}`,
      sel: `tbody tr:nth-child(${i + 1}) a`,
      name: 'Open',
      ctx: `Invoice ${from + i}`,
      box: 't',
    }));
  const lines = (n, from = 0) =>
    Array.from({ length: n }, (_, i) => ({ line: `Invoice ${from + i} | Paid`, box: 't' }));
  const shown = {
    [url]: {
      items: [{ id: 'f', sel: '#filter', kind: 'button', name: 'Overdue only' }, ...rows(120)],
      lines: [{ line: 'h1: Invoices', box: 'm' }, ...lines(120)],
      boxes: { t: { label: '#results', rows: 120, unit: 'rows' }, m: { label: 'main', rows: 2, unit: 'items' } },
    },
  };
  const engine = fakeEngine(shown);
  const context = createPageContext({ engine, log: { info() {} } });
  const ask = (params) => context({ profileId: 'default', ...params });
  await ask({ url, categories: ['text', 'changes'] });
  shown[url] = {
    items: [{ id: 'f', sel: '#filter', kind: 'button', name: 'Overdue only', selected: true }, ...rows(20, 100)],
    lines: [{ line: 'h1: Invoices', box: 'm' }, ...lines(20, 100), { line: 'status: 20 overdue', box: 'm' }],
    boxes: { t: { label: '#results', rows: 20, unit: 'rows' }, m: { label: 'main', rows: 3, unit: 'items' } },
  };
  const { changes } = await ask({ categories: ['changes'] });
  assert.deepEqual(changes, {
    changed: [{ sel: '#filter', selected: true, name: 'Overdue only', was: { selected: null } }],
    lists: [
      {
        in: '#results',
        rows: '120 -> 20',
        removed: 100,
        firstRemoved: ["'Open' (Invoice 0)", "'Open' (Invoice 1)", "'Open' (Invoice 2)"],
        linesWent: 100,
      },
    ],
    textAppeared: ['status: 20 overdue'],
  });
});

test('a page that never yields costs one answer: its tab is ended and the next call works', async () => {
  const engine = fakeEngine({ 'http://site.test/spin': { hang: true } });
  const context = createPageContext({ engine, log: { info() {} }, pingTimeoutMs: 200 });
  const ask = (params) => context({ profileId: 'default', ...params });
  await assert.rejects(
    ask({ url: 'http://site.test/spin' }),
    /the page did not answer within 0\.2 s \(a script on it never yields\): its tab was ended/,
  );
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
