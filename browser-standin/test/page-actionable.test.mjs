// A tool's click, hover and type in Chromium: they act on an element a
// person could act on, and otherwise fail naming the element in the way
// instead of clicking whatever covers their target.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { waitActionable } from '../src/browser/pages/page-actionable.mjs';
import { SERVED_HANDLE_METHODS, SERVED_PAGE_METHODS } from '../src/browser/pages/page-methods.mjs';
import { CHROMIUM, launchChromium } from './support/chromium.mjs';
import { setUpSuite } from './support/suite.mjs';

const skip = !fs.existsSync(CHROMIUM) && `no Chromium at ${CHROMIUM}`;
let browser;
let page;

setUpSuite(async (onEnd) => {
  if (skip) return;
  browser = await launchChromium();
  onEnd(() => browser.close());
  page = await browser.newPage();
});

// Every click on the page is logged by the id of its target.
const PAGE =
  '<!doctype html><html><body><script>window.clicks = []; addEventListener("click", (e) => clicks.push(e.target.id || e.target.localName), true);</script>';
const show = (html) => page.setContent(`${PAGE}${html}</body></html>`);
const clicks = () => page.evaluate(() => window.clicks);

test(
  'a covered button is not clicked, nor what covers it: the error names the cover by selector and text',
  { skip },
  async () => {
    await show(
      '<button id="buy" onclick="this.textContent = \'bought\'">Buy</button>' +
        '<div id="cookies" style="position:fixed;inset:0;background:#fff8">We use cookies <button id="ok">OK</button></div>',
    );
    const started = Date.now();
    await assert.rejects(
      SERVED_PAGE_METHODS.click(null, null, page, ['#buy']),
      /^Error: click refused: "#buy" \(button#buy \("Buy"\)\) would not receive the click: div#cookies \("We use cookies OK"\) is on top of it at \(\d+, \d+\) \(waited 2 s\)$/,
    );
    assert.ok(Date.now() - started >= 1900, 'it waited before failing');
    assert.deepEqual(await clicks(), []);
    assert.equal(await page.$eval('#buy', (b) => b.textContent), 'Buy');
  },
);

test(
  'a button in a frame that the page around it covers is refused, naming the cover; one uncovered is clicked',
  { skip },
  async () => {
    await show(
      '<iframe id="inner" style="position:absolute;top:0;left:0;width:400px;height:200px;border:0" srcdoc="<button id=low style=\'position:absolute;top:150px\'>Low</button><button id=high>High</button>' +
        '<script>addEventListener(&quot;click&quot;, (e) => parent.clicks.push(e.target.id), true)</script>"></iframe>' +
        '<div id="banner" style="position:fixed;left:0;right:0;top:120px;height:80px;background:#000;color:#fff">Sale ends today</div>',
    );
    await page.waitForFunction(() => document.getElementById('inner').contentDocument?.getElementById('low'));
    const frame = page.frames().find((f) => f !== page.mainFrame());
    const low = await frame.$('#low');
    await assert.rejects(
      waitActionable(low, 'click', { waitMs: 200 }),
      /^Error: click refused: button#low \("Low"\) would not receive the click: div#banner \("Sale ends today"\) is on top of it at \(\d+, \d+\)/,
    );
    await low.dispose();
    await SERVED_PAGE_METHODS.click(null, null, frame, ['#high']);
    assert.deepEqual(await clicks(), ['high']);
  },
);

test(
  'a cover that goes within the wait, a target below the fold, a field in a label and a shadow root: each acted on',
  { skip },
  async () => {
    await show(
      '<div id="spinner" style="position:fixed;inset:0">Loading…</div><button id="late">Late</button>' +
        '<div style="height:3000px"></div><button id="far">Far</button>' +
        '<label id="terms" style="position:relative"><input type="checkbox" id="agree"><span style="position:absolute;left:0;top:0;width:40px;height:30px"></span> Terms</label>' +
        '<div id="host"></div><input id="name">' +
        '<script>setTimeout(() => document.getElementById("spinner").remove(), 300);' +
        'document.getElementById("host").attachShadow({ mode: "open" }).innerHTML = "<button id=inner>Inner</button>";</script>',
    );
    await SERVED_PAGE_METHODS.click(null, null, page, ['#late']);
    await SERVED_PAGE_METHODS.click(null, null, page, ['#far']);
    await SERVED_PAGE_METHODS.click(null, null, page, ['#agree']);
    await SERVED_PAGE_METHODS.click(null, null, page, ['#host >>> #inner']);
    await SERVED_PAGE_METHODS.type(null, null, page, ['#name', 'Ada']);
    // The label's own span takes the click and hands it to its checkbox.
    assert.deepEqual((await clicks()).slice(0, 2), ['late', 'far']);
    assert.equal(await page.$eval('#agree', (c) => c.checked), true);
    assert.equal(await page.$eval('#name', (i) => i.value), 'Ada');
  },
);

test(
  'hidden, disabled, moving, read-only and detached targets fail with the reason; a disabled button may be hovered',
  { skip },
  async () => {
    await show(
      '<button id="gone" style="display:none">Gone</button><button id="off" disabled title="Not yet">Off</button>' +
        '<button id="slide" style="position:relative;animation:move 0.5s linear infinite">Slide</button><input id="ro" readonly value="x">' +
        '<style>@keyframes move { from { left: 0 } to { left: 300px } }</style><p id="old">Old</p>',
    );
    const cases = [
      ['#gone', 'click', /^Error: click refused: button#gone \("Gone"\) is not visible/],
      ['#off', 'click', /^Error: click refused: button#off \("Off"\) is disabled/],
      ['#slide', 'click', /is moving \(its box is not yet stable\)/],
      ['#ro', 'type', /^Error: type refused: input#ro \("x"\) is read-only/],
    ];
    for (const [selector, action, message] of cases) {
      const handle = await page.$(selector);
      await assert.rejects(waitActionable(handle, action, { waitMs: 200 }), message, selector);
      await handle.dispose();
    }
    await SERVED_PAGE_METHODS.hover(null, null, page, ['#off']);
    const old = await page.$('#old');
    await page.evaluate(() => document.getElementById('old').remove());
    await assert.rejects(
      waitActionable(old, 'click', { waitMs: 200 }),
      /^Error: click refused: the element is no longer attached to the page/,
    );
    // A handle's own click takes the same check.
    const run = { handles: { get: () => old } };
    await assert.rejects(SERVED_HANDLE_METHODS.click(run, {}, old, []), /no longer attached/);
    assert.deepEqual(await clicks(), []);
  },
);

test('a selector that matches nothing is waited for briefly, then named', { skip }, async () => {
  await show(
    '<script>setTimeout(() => document.body.insertAdjacentHTML("beforeend", "<button id=soon>Soon</button>"), 200)</script>',
  );
  await SERVED_PAGE_METHODS.click(null, null, page, ['#soon']);
  assert.deepEqual(await clicks(), ['soon']);
  await assert.rejects(
    SERVED_PAGE_METHODS.hover(null, null, page, ['#never']),
    /^Error: hover refused: no element matches "#never" \(waited 2 s\)$/,
  );
});
