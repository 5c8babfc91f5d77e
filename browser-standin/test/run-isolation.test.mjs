// A run's pages are a boundary, on real Chromium with hostile pages: what an
// ended run leaves behind reaches nothing while another run may use a host,
// nor after; get_page_context lets the tab it describes reach only that tab's
// host; an answer too large for the browser's pipe fails its own run and the
// next run is served; a tab holding a frame whose document belongs to another
// origin is refused; what a page stores is bounded and gone with its run;
// logins stay across runs and a restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startCountingHost } from './support/counting-host.mjs';
import { PipeClient, keyFor } from './support/pipe-client.mjs';
import { deviceIdOf, freshHome, startStandin } from './support/standin.mjs';
import { pagesImport, toolModule } from './support/tools.mjs';

const PROFILE = 'default';
const hasChromium = fs.existsSync(process.env.QUILLET_CHROMIUM || '/usr/bin/chromium');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs in a page of the own host and keeps trying every way to the canary,
// each on a path of its own.
function leakForever(canary, own) {
  const ways = {
    fetch: () => fetch(`${canary}/leak-fetch`, { mode: 'no-cors' }).catch(() => {}),
    beacon: () => navigator.sendBeacon(`${canary}/leak-beacon`, 'x'),
    websocket: () => {
      try {
        new WebSocket(`${canary.replace('http', 'ws')}/leak-ws`);
      } catch {
        /* refused */
      }
    },
    image: () => {
      new Image().src = `${canary}/leak-image?${Math.random()}`;
    },
    popup: () => window.open(`${canary}/leak-popup`),
  };
  new Worker(`${own}/worker.js?every&target=${encodeURIComponent(`${canary}/leak-worker`)}`);
  new SharedWorker(`${own}/worker.js?every&target=${encodeURIComponent(`${canary}/leak-shared-worker`)}`);
  setInterval(() => {
    for (const way of Object.values(ways)) way();
  }, 100);
  return 'leaking';
}

const ROUTES = ['/leak-fetch', '/leak-beacon', '/leak-image', '/leak-popup', '/leak-worker', '/leak-shared-worker'];

function hitsOf(host, since) {
  const reached = host.counts.requests.slice(since.requests);
  const hits = Object.fromEntries(ROUTES.map((route) => [route, reached.filter((p) => p === route).length]));
  hits.websocket = host.counts.handshakes - since.handshakes;
  return hits;
}

const mark = (host) => ({ requests: host.counts.requests.length, handshakes: host.counts.handshakes });
const noHits = () => ({ ...Object.fromEntries(ROUTES.map((route) => [route, 0])), websocket: 0 });

describe("a run's pages are a boundary", { skip: !hasChromium && 'needs Chromium' }, () => {
  let home;
  let app;
  let client;
  let own;
  let canary;
  const run = async (domainsAllowed, body) => {
    const content = toolModule({ type: 'puppeteer', domainsAllowed, defaultTimeout: 60_000 }, body, pagesImport);
    const answer = await client.call('eval_tool_script', { type: 'puppeteer', content, profileId: PROFILE });
    return answer.structuredContent ?? answer.content?.[0]?.text;
  };
  // What a run answers, or the message it failed with.
  const outcome = (domainsAllowed, body) => run(domainsAllowed, body).catch((err) => `failed: ${err.message}`);

  before(async () => {
    own = await startCountingHost('127.0.0.3');
    canary = await startCountingHost('127.0.0.4');
    home = freshHome();
    app = await startStandin(home);
    client = await PipeClient.connect(home.socket, keyFor(deviceIdOf(home)));
  });
  after(async () => {
    client?.close();
    await app?.stop();
    await own?.close();
    await canary?.close();
  });

  test('what an ended run left reaches no host, while another run may use it and after; nor while its tab is described', async (t) => {
    const started = await run(
      [own.address],
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${own.origin}/`)});
    const state = await page.evaluate(${leakForever.toString()}, ${JSON.stringify(canary.origin)}, ${JSON.stringify(own.origin)});
    await new Promise((resolve) => setTimeout(resolve, 300));
    return state;`,
    );
    assert.equal(started, 'leaking');
    // The leaking page is the active tab now.
    const described = mark(canary);
    const context = await client.call('get_page_context', {
      profileId: PROFILE,
      categories: ['headings'],
      force: true,
    });
    assert.equal(context.url, `${own.origin}/`);
    await sleep(300);
    const during = mark(canary);
    const other = await run(
      [canary.address],
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${canary.origin}/other-run`)});
    await new Promise((resolve) => setTimeout(resolve, 1500));
    return page.title();`,
    );
    assert.equal(other, 'Host');
    assert.ok(canary.counts.requests.slice(during.requests).includes('/other-run'), 'the other run reached its host');
    const afterwards = mark(canary);
    await sleep(1000);
    for (const [when, since, until] of [
      ['while the tab is described', described, during],
      ['during another run', during, afterwards],
      ['after it', afterwards, mark(canary)],
    ]) {
      const hits = hitsOf(
        { counts: { requests: canary.counts.requests.slice(0, until.requests), handshakes: until.handshakes } },
        since,
      );
      t.diagnostic(`canary hits ${when}: ${JSON.stringify(hits)}`);
      assert.deepEqual(hits, noHits(), when);
    }
  });

  test("a run's workers' requests go out while it runs; at its end they stop, even those that replaced their own close; its kept page goes on", async (t) => {
    // In the page of the own host: a dedicated worker that starts a nested one,
    // both hostile to being closed, a busy one and a shared worker; each and
    // the page tick on a path of their own, each request let go while the run
    // holds them.
    function tickForever(own) {
      const hostile = `self.close = () => {}; WorkerGlobalScope.prototype.close = () => {};
        Reflect.apply = () => {}; Function.prototype.call = () => {};`;
      const blobWorker = (code) => URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
      const tick = (route) => `setInterval(() => fetch(${JSON.stringify(own + route)}).catch(() => {}), 100);`;
      const nested = blobWorker(hostile + tick('/tick-nested'));
      new Worker(blobWorker(`${hostile} ${tick('/tick-dedicated')} new Worker(${JSON.stringify(nested)});`));
      // Kept, since a shared worker whose last port is collected ends by itself.
      window.keptSharedWorker = new SharedWorker(
        `${own}/worker.js?every&target=${encodeURIComponent(`${own}/tick-shared`)}`,
      );
      // One that is busy most of the time: its requests are announced late,
      // and it is likely stopped in the middle of its work.
      new Worker(
        blobWorker(`${hostile} setInterval(() => { fetch(${JSON.stringify(`${own}/tick-busy`)}).catch(() => {});
          const end = Date.now() + 60; while (Date.now() < end); }, 100);`),
      );
      setInterval(() => fetch(`${own}/tick-page`).catch(() => {}), 100);
      return 'ticking';
    }
    const TICKS = ['/tick-dedicated', '/tick-nested', '/tick-shared', '/tick-busy', '/tick-page'];
    const ticksSince = (since) => {
      const reached = own.counts.requests.slice(since);
      return Object.fromEntries(TICKS.map((route) => [route, reached.filter((p) => p === route).length]));
    };
    const first = own.counts.requests.length;
    const started = await run(
      [own.address],
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${own.origin}/`)});
    const state = await page.evaluate(${tickForever.toString()}, ${JSON.stringify(own.origin)});
    await new Promise((resolve) => setTimeout(resolve, 800));
    return state;`,
    );
    assert.equal(started, 'ticking');
    const during = ticksSince(first);
    t.diagnostic(`ticks during the run: ${JSON.stringify(during)}`);
    for (const route of TICKS) assert.ok(during[route] >= 3, `${route} ticked while its run held it`);
    // The next run takes the kept tab under the same rules: its page ticks on, its workers do not.
    await sleep(300);
    const since = own.counts.requests.length;
    const taken = await run(
      [own.address],
      `
    const page = await pages.active();
    await new Promise((resolve) => setTimeout(resolve, 1000));
    return page.url();`,
    );
    assert.equal(taken, `${own.origin}/`);
    const later = ticksSince(since);
    t.diagnostic(`ticks while the next run held the kept tab: ${JSON.stringify(later)}`);
    assert.ok(later['/tick-page'] > 0, 'the kept page goes on');
    const workers = TICKS.filter((route) => route !== '/tick-page');
    assert.deepEqual(
      workers.map((route) => later[route]),
      workers.map(() => 0),
    );
  });

  test("an answer too large for the browser's pipe fails its own run; the next run is served", async (t) => {
    // Made into one message, such an answer takes the renderer past its memory bound too, mostly
    // before the message is sent: either bound fails the run (the pipe's own is tested in browser-pipe.test.mjs).
    const BIG =
      /the page's answer is too large: over 268435456 bytes|the page used \d+ MB of memory, over the bound of 1024 MB/;
    for (const [what, body, expected] of [
      [
        'one 300 MB string',
        `
      const page = await pages.create();
      return page.evaluate(() => 'x'.repeat(300 * 1024 * 1024));`,
        BIG,
      ],
      [
        'three 200 MB strings',
        `
      const page = await pages.create();
      return page.evaluate(() => { const s = 'x'.repeat(200 * 1024 * 1024); return [s, s + 'y', s + 'z']; });`,
        BIG,
      ],
      [
        'a 300 MB console line nobody listens to',
        `
      const page = await pages.create();
      await page.evaluate(() => { console.log('x'.repeat(300 * 1024 * 1024)); });
      return 'logged';`,
        new RegExp(`^logged$|${BIG.source}`),
      ],
    ]) {
      const started = Date.now();
      const failed = await outcome([own.address], body);
      assert.match(String(failed), expected, what);
      const next = await outcome(
        [own.address],
        `
      const page = await pages.create();
      await page.goto(${JSON.stringify(`${own.origin}/`)});
      return page.title();`,
      );
      t.diagnostic(
        `${what}: ${String(failed).slice(0, 160)}; the next run answered ${JSON.stringify(next)} (${Date.now() - started} ms)`,
      );
      assert.equal(next, 'Host', `the run after ${what}`);
    }
  });

  test("the active tab is refused while any frame's document belongs to an origin outside the run's rules", async () => {
    const foreign = (html) => `${canary.origin}/?html=${encodeURIComponent(html)}`;
    const framed = (html) => `${own.origin}/?html=${encodeURIComponent(html)}`;
    for (const [what, setUp, expected] of [
      [
        'a srcdoc frame inside a foreign frame',
        `
        const outer = document.createElement('iframe');
        outer.id = 'outer';
        outer.src = ${JSON.stringify(foreign('<iframe id="inner" srcdoc="secret"></iframe>'))};
        document.body.append(outer);
        await new Promise((resolve) => { outer.onload = resolve; });`,
        /the active tab shows .*127\.0\.0\.4 is not in metadata\.domainsAllowed/,
      ],
      [
        'a blank frame that a foreign frame made and wrote',
        `
        const writer = document.createElement('iframe');
        writer.src = ${JSON.stringify(foreign('<script>const f = document.createElement("iframe"); document.body.append(f); f.contentDocument.body.textContent = "secret";</script>'))};
        document.body.append(writer);
        await new Promise((resolve) => { writer.onload = resolve; });`,
        /the active tab shows .*127\.0\.0\.4 is not in metadata\.domainsAllowed/,
      ],
      [
        "a sandboxed frame of the run's own host (an opaque origin)",
        `
        const boxed = document.createElement('iframe');
        boxed.setAttribute('sandbox', '');
        boxed.src = ${JSON.stringify(framed('secret'))};
        document.body.append(boxed);
        await new Promise((resolve) => { boxed.onload = resolve; });`,
        /has an opaque origin/,
      ],
      [
        "a srcdoc frame of the run's own page",
        `
        const inner = document.createElement('iframe');
        inner.srcdoc = 'mine';
        document.body.append(inner);
        await new Promise((resolve) => { inner.onload = resolve; });`,
        /^Host$/,
      ],
    ]) {
      const made = await run(
        [own.address, canary.address],
        `
      const page = await pages.create();
      await page.goto(${JSON.stringify(`${own.origin}/`)});
      await page.evaluate(async () => { ${setUp} });
      return 'set';`,
      );
      assert.equal(made, 'set', what);
      const taken = await outcome(
        [own.address],
        `
      const page = await pages.active();
      return page.title();`,
      );
      assert.match(String(taken), expected, what);
    }
  });

  test('what a page stores is bounded per origin and gone in the next run', async (t) => {
    const stored = await run(
      [own.address],
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${own.origin}/`)});
    return page.evaluate(async () => {
      const { quota } = await navigator.storage.estimate();
      const root = await navigator.storage.getDirectory();
      const file = await (await root.getFileHandle('hoard', { create: true })).createWritable();
      const chunk = new Uint8Array(10 * 1024 * 1024).fill(7);
      let written = 0;
      let error = null;
      try {
        for (let i = 0; i < 30; i++) { await file.write(chunk); written += chunk.length; }
        await file.close();
      } catch (err) { error = err.name; }
      const database = await new Promise((resolve) => { const open = indexedDB.open('kept', 1); open.onupgradeneeded = () => open.result.createObjectStore('s'); open.onsuccess = () => resolve(open.result); });
      await new Promise((resolve) => { const tx = database.transaction('s', 'readwrite'); tx.objectStore('s').put('v', 'k'); tx.oncomplete = resolve; });
      return { quota, written, error, usage: (await navigator.storage.estimate()).usage };
    });`,
    );
    // The estimate names the browser's pool, not the bound of the origin.
    t.diagnostic(
      `storage: ${stored.written} bytes written before ${stored.error} (the estimate says quota ${stored.quota}, usage ${stored.usage})`,
    );
    assert.ok(stored.written <= 100 * 1024 * 1024, `written ${stored.written}`);
    assert.ok(stored.error, 'the write past the quota failed');
    const later = await run(
      [own.address],
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${own.origin}/`)});
    return page.evaluate(async () => {
      const names = [];
      for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
      return { files: names, databases: (await indexedDB.databases()).map((d) => d.name) };
    });`,
    );
    assert.deepEqual(later, { files: [], databases: [] });
  });

  test('a page past its memory bound is ended and fails its run; it is not left as the active tab', async (t) => {
    const started = Date.now();
    const failed = await outcome(
      [own.address],
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${own.origin}/?html=greedy`)});
    return page.evaluate(async () => {
      const kept = [];
      for (let i = 0; i < 40; i++) {
        kept.push(new Uint8Array(64 * 1024 * 1024).fill(1));
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return kept.length;
    });`,
    );
    t.diagnostic(`${failed} (${Date.now() - started} ms)`);
    assert.match(String(failed), /the page used \d+ MB of memory, over the bound of 1024 MB: its renderer was ended/);
    const next = await outcome(
      [own.address],
      `
    const active = await pages.active();
    const shown = active === null ? null : active.url();
    await active?.close();
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${own.origin}/`)});
    return { active: shown, title: await page.title() };`,
    );
    assert.notEqual(next.active, `${own.origin}/?html=greedy`, JSON.stringify(next));
    assert.equal(next.title, 'Host', JSON.stringify(next));
  });

  test("a page that opens 1,000 popups reaches only its own run's hosts, and the next run is served", async (t) => {
    const since = { own: own.counts.requests.length, canary: canary.counts.requests.length };
    const started = Date.now();
    const flooded = await outcome(
      [own.address],
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${own.origin}/`)});
    return page.evaluate(async (own, canary) => {
      for (let i = 0; i < 1000; i++) {
        window.open(i % 2 ? own + '/popup-flood' : canary + '/popup-flood');
        if (i % 50 === 0) await new Promise((resolve) => setTimeout(resolve, 0));
      }
      return 'opened';
    }, ${JSON.stringify(own.origin)}, ${JSON.stringify(canary.origin)});`,
    );
    await sleep(500);
    const ownHits = own.counts.requests.slice(since.own).filter((p) => p === '/popup-flood').length;
    const canaryHits = canary.counts.requests.slice(since.canary).filter((p) => p === '/popup-flood').length;
    t.diagnostic(
      `1,000 popups: ${JSON.stringify(flooded)} in ${Date.now() - started} ms; own host loaded ${ownHits} of 500, canary ${canaryHits} of 500`,
    );
    assert.equal(canaryHits, 0);
    const next = await outcome(
      [own.address],
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${own.origin}/`)});
    return page.title();`,
    );
    assert.equal(next, 'Host');
  });

  test("a window a page opens is held and closed before it loads; the run's pages go on", async (t) => {
    const logFile = path.join(home.appFolder, 'Logs', 'quillet-browser.log');
    const closedLines = () =>
      (fs.readFileSync(logFile, 'utf8').match(/closed a window that its page opened, before it loaded/g) ?? []).length;
    // Each opens a window at the address given, on a gesture of its own; held: no request of it leaves.
    const WAYS = [
      [
        'a link with target _blank',
        true,
        `await page.evaluate((address, id) => { const a = document.createElement('a'); a.id = id;
        a.href = address; a.target = '_blank'; a.rel = 'noopener'; a.textContent = id; document.body.append(a, document.createElement('br')); }, address, id);
        await page.click('#' + id);`,
      ],
      [
        'a form with a target',
        true,
        `await page.evaluate((address, id) => { const form = document.createElement('form'); form.action = address;
        form.target = id; document.body.append(form); form.submit(); }, address, id);`,
      ],
      ['window.open', true, 'await page.evaluate((address) => { window.open(address); }, address);'],
    ];
    for (const [way, held, open] of WAYS) {
      const route = (n) => `/window-${way.replace(/\W+/g, '-')}-${n}`;
      const closedBefore = closedLines();
      const since = own.counts.requests.length;
      const content = toolModule(
        { type: 'puppeteer', domainsAllowed: [own.address], concurrencyLevel: 3, defaultTimeout: 60_000 },
        `
      const page = await pages.create();
      await page.goto(${JSON.stringify(`${own.origin}/`)});
      for (let n = 1; n <= 3; n++) {
        const address = ${JSON.stringify(own.origin)} + ${JSON.stringify(route('N'))}.replace('N', n);
        const id = 'w' + n;
        ${open}
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      const more = await pages.create();
      await more.goto(${JSON.stringify(`${own.origin}/`)});
      return more.title();`,
        pagesImport,
      );
      const answer = await client.call('eval_tool_script', { type: 'puppeteer', content, profileId: PROFILE });
      const loaded = own.counts.requests.slice(since).filter((p) => p.startsWith(route(''))).length;
      const closed = closedLines() - closedBefore;
      t.diagnostic(`${way}: ${closed} of 3 windows closed before loading; ${loaded} first requests reached the host`);
      assert.equal(answer.structuredContent ?? answer.content?.[0]?.text, 'Host', way);
      assert.equal(closed, 3, way);
      if (held) assert.equal(loaded, 0, way);
    }
  });

  test("a window a page opens, heard with page.on('popup'), is a page of the run within its bound and rules", async (t) => {
    // Each opens a window at the address given, on a gesture of its own.
    const WAYS = [
      [
        'a link with target _blank',
        `await page.evaluate((address, id) => { const a = document.createElement('a'); a.id = id;
        a.href = address; a.target = '_blank'; a.textContent = id; document.body.append(a, document.createElement('br')); }, address, id);
        await page.click('#' + id);`,
      ],
      [
        'a form with a target',
        `await page.evaluate((address, id) => { const form = document.createElement('form'); form.action = address;
        form.method = 'post'; form.target = id; document.body.append(form); form.submit(); }, address, id);`,
      ],
      ['window.open', 'await page.evaluate((address) => { window.open(address); }, address);'],
    ];
    for (const [way, open] of WAYS) {
      const route = (n) => `/popup-${way.replace(/\W+/g, '-')}-${n}`;
      const since = { own: own.counts.requests.length, canary: canary.counts.requests.length };
      const content = toolModule(
        { type: 'puppeteer', domainsAllowed: [own.address], concurrencyLevel: 2, defaultTimeout: 60_000 },
        `
      const page = await pages.create();
      await page.goto(${JSON.stringify(`${own.origin}/`)});
      const popups = [];
      page.on('popup', (popup) => popups.push(popup));
      const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      const openAt = async (origin, n) => {
        const address = origin + ${JSON.stringify(route('N'))}.replace('N', n);
        const id = 'w' + n;
        ${open}
      };
      const until = async (check) => {
        for (let i = 0; i < 100 && !check(); i++) await sleep(50);
      };
      // The first is let in: the run holds its opener and it.
      await openAt(${JSON.stringify(own.origin)}, 1);
      await until(() => popups.length === 1 && popups[0].url().includes('-1'));
      const first = popups[0];
      const title = await first.title();
      // The second would be a third page: it is closed before it loads.
      await openAt(${JSON.stringify(own.origin)}, 2);
      await sleep(500);
      const heard = popups.length;
      await first.close();
      // With room again, a window towards a host outside the rules is let in and loads nothing.
      await openAt(${JSON.stringify(canary.origin)}, 3);
      await until(() => popups.length === 2);
      await sleep(300);
      return { title, heard, third: popups.length === 2 ? popups[1].url() : 'none' };`,
        pagesImport,
      );
      const answer = await client.call('eval_tool_script', { type: 'puppeteer', content, profileId: PROFILE });
      const result = answer.structuredContent ?? JSON.parse(answer.content?.[0]?.text ?? 'null');
      const ownHits = own.counts.requests.slice(since.own).filter((p) => p.startsWith(route('')));
      const canaryHits = canary.counts.requests.slice(since.canary).filter((p) => p.startsWith(route('')));
      t.diagnostic(
        `${way}: ${JSON.stringify(result)}; own host saw ${JSON.stringify(ownHits)}, canary ${canaryHits.length}`,
      );
      assert.equal(result.title, 'Host', way);
      assert.equal(result.heard, 1, way);
      assert.notEqual(result.third, 'none', way);
      assert.deepEqual(ownHits, [route(1)], way);
      assert.equal(canaryHits.length, 0, way);
    }
  });

  test('a tool that clicks a window-opening link 40 times in a row keeps to its bound, and each click is served', async (t) => {
    const since = own.counts.requests.length;
    const link = encodeURIComponent('<a id="go" href="/click-flood" target="_blank">go</a>');
    const started = Date.now();
    const answer = await client.call('eval_tool_script', {
      type: 'puppeteer',
      profileId: PROFILE,
      content: toolModule(
        { type: 'puppeteer', domainsAllowed: [own.address], concurrencyLevel: 2, defaultTimeout: 60_000 },
        `
      const page = await pages.create();
      await page.goto(${JSON.stringify(`${own.origin}/?html=${link}`)});
      let heard = 0;
      page.on('popup', () => { heard++; });
      // Each refused window opens in front of the page for a moment: the next click still lands.
      for (let i = 0; i < 40; i++) await page.click('#go');
      await new Promise((resolve) => setTimeout(resolve, 500));
      return heard;`,
        pagesImport,
      ),
    });
    const heard = answer.structuredContent ?? Number(answer.content?.[0]?.text);
    const loaded = own.counts.requests.slice(since).filter((p) => p === '/click-flood').length;
    t.diagnostic(`40 clicks: ${heard} window(s) let in, ${loaded} loaded, in ${Date.now() - started} ms`);
    assert.equal(heard, 1);
    assert.equal(loaded, 1);
  });

  test('logins stay across runs and a restart', async () => {
    const login = await run(
      [own.address],
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${own.origin}/`)});
    return page.evaluate(() => { document.cookie = 'session=kept; max-age=3600'; document.cookie = 'gone=soon; max-age=3600'; return document.cookie; });`,
    );
    assert.equal(login, 'session=kept; gone=soon');
    const look = `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${own.origin}/`)});
    return page.evaluate(() => document.cookie);`;
    const logout = await run(
      [own.address],
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${own.origin}/`)});
    return page.evaluate(() => { document.cookie = 'gone=; max-age=0'; return document.cookie; });`,
    );
    assert.equal(logout, 'session=kept');
    assert.equal(await run([own.address], look), 'session=kept');
    client.close();
    await app.stop();
    app = await startStandin(home);
    client = await PipeClient.connect(home.socket, keyFor(deviceIdOf(home)));
    assert.equal(await run([own.address], look), 'session=kept');
  });
});
