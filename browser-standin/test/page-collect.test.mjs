// What the in-page collector finds on small pages, in Chromium: which
// controls are listed and which hidden ones are not, their names, states and
// context, and selectors that puppeteer resolves to each element alone.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { createPageMemory } from '../src/browser/context/page-changes.mjs';
import { collectScript } from '../src/browser/context/page-collect.mjs';
import { unchangedScript, watchScript } from '../src/browser/context/page-watch.mjs';
import { CHROMIUM, launchChromium } from './support/chromium.mjs';
import { setUpSuite } from './support/suite.mjs';

const LIMITS = {
  items: 1000,
  controls: 5000,
  skeletonLines: 4000,
  briefLines: 60,
  text: { maxLines: 300, maxChars: 12_000, lineChars: 160 },
};
let browser;
let page;

setUpSuite(async (onEnd) => {
  if (!fs.existsSync(CHROMIUM)) return;
  browser = await launchChromium();
  onEnd(() => browser.close());
  page = await browser.newPage();
});

async function describe(html) {
  await page.setContent(`<!doctype html><html><body>${html}</body></html>`);
  const { controls, text } = await page.evaluate(
    collectScript({ categories: [], maxDepth: 6, limits: LIMITS, controls: true, text: true }),
  );
  return { items: controls.items.map((entry) => entry.item), lines: text.lines };
}

// The element each item's selector (inside its frame) resolves to must be the
// only match: its data-k attribute says which one it is.
async function resolve(item) {
  let scope = page;
  if (item.frame) scope = await (await page.$(item.frame)).contentFrame();
  const all = await scope.$$(item.sel);
  assert.equal(all.length, 1, `${item.sel} matches ${all.length} elements`);
  return all[0].evaluate((el) => el.dataset.k ?? el.localName);
}

const CASES = [
  // [what, page, expected items by their data-k: the fields each must have]
  [
    'aria-labelledby names a field; an image-only link is named by its alt, its kind left to its selector',
    '<span id="l">Mail address</span><input data-k="mail" aria-labelledby="l"><a data-k="pic" href="/n"><img alt="News" src="data:," width="9" height="9"></a>',
    { mail: { name: 'Mail address', kind: 'input:text' }, pic: { name: 'News', sel: 'a', kind: undefined } },
  ],
  [
    "a select in a label is named by the label's own text; its value is the chosen option",
    '<label>Status <select data-k="s"><option>All</option><option selected>Paid</option></select></label>',
    { s: { name: 'Status', value: 'Paid' } },
  ],
  [
    "text not drawn is no part of a name; a password's value is never given",
    '<button data-k="b">Save<span style="display:none"> secret words</span></button><input data-k="p" type="password" value="hunter2" aria-label="Pass">',
    { b: { name: 'Save' }, p: { name: 'Pass', value: undefined } },
  ],
  [
    'states: checked, expanded, disabled, required, selected',
    '<label><input data-k="c" type="checkbox" checked required> Terms</label><button data-k="m" aria-expanded="true">Menu</button>' +
      '<button data-k="d" disabled>Off</button><div role="tab" data-k="t" aria-selected="true">Tab one</div><details><summary data-k="sum">More</summary></details>',
    {
      c: { checked: true, required: true, name: 'Terms' },
      m: { expanded: true },
      d: { disabled: true },
      t: { selected: true, kind: 'tab' },
      sum: { expanded: false },
    },
  ],
  [
    'ARIA widgets without a tabindex, editable regions and the topmost pointer element are controls',
    '<div data-k="sw" role="switch" aria-checked="false">Dark</div><div data-k="r" role="radio">One</div><div data-k="cb" role="combobox">Pick</div>' +
      '<div data-k="sl" role="slider" aria-valuenow="5" aria-label="Level">|</div><div data-k="ce" contenteditable>Edit</div>' +
      '<div data-k="tile" style="cursor:pointer"><span>Tile</span></div>',
    {
      sw: { checked: false, kind: 'switch' },
      r: { kind: 'radio' },
      cb: { kind: 'combobox' },
      sl: { value: '5', name: 'Level' },
      ce: { name: 'Edit' },
      tile: { name: 'Tile' },
    },
  ],
  [
    'hidden controls are not listed: closed details, opacity 0, visibility hidden, off canvas, zero size, display none',
    '<details><summary data-k="s">More</summary><button>Inside</button></details><button style="opacity:0">A</button>' +
      '<button style="visibility:hidden">B</button><button style="position:absolute;left:-900px">C</button>' +
      '<button style="width:0;height:0;padding:0;border:0;overflow:hidden"></button><div style="display:none"><a href="/x">D</a></div>',
    { s: { name: 'More' } },
  ],
  [
    'controls of the same name carry the heading of their card or the first cell of their row with text; none a context they all share',
    '<section><h2>Red mug</h2><button data-k="r">Add</button></section><section><h2>Blue mug</h2><button data-k="b">Add</button></section>' +
      '<table><tr><td></td><td>Invoice 7</td><td><a data-k="i7" href="#">Open</a></td></tr><tr><td></td><td>Invoice 8</td><td><a data-k="i8" href="#">Open</a></td></tr></table>' +
      '<section><h2>Help</h2><p><button data-k="h1">Ask</button></p><p><button data-k="h2">Ask</button></p></section>',
    {
      r: { ctx: 'Red mug' },
      b: { ctx: 'Blue mug' },
      i7: { ctx: 'Invoice 7' },
      i8: { ctx: 'Invoice 8' },
      h1: { ctx: undefined },
      h2: { ctx: undefined },
    },
  ],
  [
    'selectors: an id first (the tag in front, for the kind it saves), an attribute next in single quotes, and a descendant step rather than ">"',
    '<button data-k="t" data-testid="buy" id="x1" class="b">Buy</button><input data-k="n" name="q"><ul><li><a data-k="l1" href="#">A</a></li><li><a data-k="l2" href="#">B</a></li></ul>',
    {
      t: { sel: 'button#x1' },
      n: { sel: "input[name='q']" },
      l1: { sel: 'ul li:nth-child(1) a' },
      l2: { sel: 'ul li:nth-child(2) a' },
    },
  ],
  [
    'position steps: nth-child where it picks the same element as nth-of-type, and a step left out where the grandparent holds nothing else of the tag (a cell with one button)',
    '<div><span>a</span><button data-k="b1">One</button><button data-k="b2">Two</button></div>' +
      '<table><tr><td>Row A</td><td><button data-k="ra">Edit</button></td></tr><tr><td>Row B</td><td><button data-k="rb">Edit</button></td></tr></table>',
    {
      b1: { sel: 'div button:nth-of-type(1)' },
      b2: { sel: 'div button:nth-of-type(2)' },
      ra: { sel: 'tbody tr:nth-child(1) button', ctx: 'Row A' },
      rb: { sel: 'tbody tr:nth-child(2) button', ctx: 'Row B' },
    },
  ],
  [
    'controls in content-visibility: auto sections far below the fold are listed, as drawn content; content-visibility: hidden is not',
    '<style>section{content-visibility:auto;contain-intrinsic-size:auto 900px}</style>' +
      '<section><a data-k="near" href="#a">Near</a></section><section></section><section></section>' +
      '<section><button data-k="far">Far</button><button style="display:none">None</button></section>' +
      '<div style="content-visibility:hidden"><button>Skipped</button></div>',
    { near: { name: 'Near' }, far: { name: 'Far' } },
  ],
  [
    'values as shown: a custom combobox\'s displayed option, "" for an empty field, and inline-block words kept apart in a name',
    '<span id="cl">Country</span><div data-k="cb" role="combobox" aria-labelledby="cl" tabindex="0"><span>Norway</span></div>' +
      '<input data-k="e" aria-label="Coupon"><textarea data-k="t" aria-label="Note"></textarea>' +
      '<div data-k="toggle" style="cursor:pointer"><span style="display:inline-block">Monthly</span><span style="display:inline-block">Yearly (save 20%)</span></div>',
    {
      cb: { name: 'Country', value: 'Norway' },
      e: { value: '' },
      t: { value: '' },
      toggle: { name: 'Monthly Yearly (save 20%)' },
    },
  ],
  [
    'controls in open shadow roots, nested too, and in a same-origin frame',
    '<div id="host"></div><iframe id="inner" srcdoc="<button data-k=framed>In frame</button>" width="200" height="60"></iframe>' +
      '<script>const r = document.getElementById("host").attachShadow({ mode: "open" }); r.innerHTML = "<button data-k=sh>Shadow</button><span></span>";' +
      'r.querySelector("span").attachShadow({ mode: "open" }).innerHTML = "<button data-k=deep>Deep</button>";</script>',
    {
      sh: { sel: '#host >>>> button', name: 'Shadow' },
      deep: { sel: '#host >>> span >>> button', name: 'Deep' },
      framed: { frame: '#inner', name: 'In frame' },
    },
  ],
];

test('the collector on edge cases', { skip: !fs.existsSync(CHROMIUM) && `no Chromium at ${CHROMIUM}` }, async (t) => {
  for (const [what, html, expected] of CASES) {
    await t.test(what, async () => {
      if (html.includes('srcdoc')) {
        await page.setContent(`<!doctype html><html><body>${html}</body></html>`);
        await page.waitForFunction(() => document.querySelector('iframe')?.contentDocument?.querySelector('button'));
      }
      const { items } = html.includes('srcdoc')
        ? {
            items: (
              await page.evaluate(collectScript({ categories: [], maxDepth: 6, limits: LIMITS, controls: true }))
            ).controls.items.map((e) => e.item),
          }
        : await describe(html);
      const byKey = {};
      for (const item of items) byKey[await resolve(item)] = item;
      assert.deepEqual(Object.keys(byKey).sort(), Object.keys(expected).sort(), JSON.stringify(items));
      for (const [key, fields] of Object.entries(expected)) {
        for (const [field, value] of Object.entries(fields))
          assert.deepEqual(byKey[key][field], value, `${key}.${field}: ${JSON.stringify(byKey[key])}`);
      }
    });
  }
});

test(
  'the text in brief: headings, live regions and blocks, without the text of controls or what is hidden',
  { skip: !fs.existsSync(CHROMIUM) && `no Chromium at ${CHROMIUM}` },
  async () => {
    const { lines } = await describe(
      '<header><a href="/">Home</a></header><main><h1>Account</h1><p class="greeting">Welcome back, <b>Ada</b></p>' +
        '<div role="status">Saved</div><p>Total: 42 EUR</p><button>Pay</button><p style="display:none">Hidden note</p></main>',
    );
    assert.deepEqual(lines, ['h1: Account', 'Welcome back, Ada', 'status: Saved', 'Total: 42 EUR']);
  },
);

test(
  'the text as it reads: shadow roots and a same-origin frame in place, table rows with their cells, repeated lines, inline-block words apart',
  { skip: !fs.existsSync(CHROMIUM) && `no Chromium at ${CHROMIUM}` },
  async () => {
    await page.setContent(
      '<!doctype html><html><body><main><h1>Checkout</h1>' +
        '<p><span style="display:inline-block">Monthly</span><span style="display:inline-block">Yearly (save 20%)</span></p>' +
        '<table><tr><th>Item</th><th>Qty</th><th>Price</th></tr><tr><td>Mug</td><td>1</td><td>5.00</td></tr><tr><td>Cup</td><td>1</td><td>5.00</td></tr>' +
        '<tr><td>Mug</td><td>1</td><td>5.00</td></tr></table>' +
        '<p>Ships in 2 days</p><p>Ships in 2 days</p><div id="host"></div>' +
        '<iframe id="coupon" srcdoc="<p role=status>Coupon SAVE10 applied</p>" width="300" height="60"></iframe><p>Total: 15.00</p></main>' +
        '<script>{ const r = document.getElementById("host").attachShadow({ mode: "open" }); r.innerHTML = "<p>Gift wrap: <b>yes</b></p><span></span>";' +
        'r.querySelector("span").attachShadow({ mode: "open" }).innerHTML = "<p>Deep note</p>"; }</script></body></html>',
    );
    await page.waitForFunction(() => document.querySelector('iframe')?.contentDocument?.querySelector('p'));
    const { text } = await page.evaluate(collectScript({ categories: [], maxDepth: 6, limits: LIMITS, text: true }));
    assert.deepEqual(text.lines, [
      'h1: Checkout',
      'Monthly Yearly (save 20%)',
      'Item | Qty | Price',
      'Mug | 1 | 5.00',
      'Cup | 1 | 5.00',
      'Mug | 1 | 5.00',
      'Ships in 2 days',
      'Ships in 2 days',
      'Gift wrap: yes',
      'Deep note',
      '[frame #coupon]',
      'status: Coupon SAVE10 applied',
      '[end of frame]',
      'Total: 15.00',
    ]);
  },
);

test(
  'a long text and list page on from where the cursor says',
  { skip: !fs.existsSync(CHROMIUM) && `no Chromium at ${CHROMIUM}` },
  async () => {
    const rows = Array.from({ length: 8 }, (_, i) => `<p>Line ${i}</p><a href="/l${i}">Link ${i}</a>`).join('');
    await page.setContent(`<!doctype html><html><body><main>${rows}</main></body></html>`);
    const read = (from) =>
      page.evaluate(
        collectScript({
          categories: ['links'],
          maxDepth: 6,
          limits: { ...LIMITS, items: 3, text: { ...LIMITS.text, maxLines: 3 } },
          text: true,
          controls: true,
          from,
        }),
      );
    const first = await read({});
    assert.deepEqual(first.text.lines, ['Line 0', 'Link 0', 'Line 1']);
    assert.equal(first.text.unread, true);
    assert.equal(first.note, 'cut: links: 1 to 3 of 8; the next with categories ["links@3"]');
    const next = await read({ text: 3, links: 3, interactive: 6 });
    assert.deepEqual(next.text.lines, ['Link 1', 'Line 2', 'Link 2']);
    assert.deepEqual(
      next.links.map((l) => l.text),
      ['Link 3', 'Link 4', 'Link 5'],
    );
    assert.deepEqual(
      next.controls.items.map((e) => e.item.name),
      ['Link 6', 'Link 7'],
      'controls from the sixth on, in document order',
    );
  },
);

test(
  'the brief skeleton: landmarks as they nest and the headings in them',
  { skip: !fs.existsSync(CHROMIUM) && `no Chromium at ${CHROMIUM}` },
  async () => {
    await page.setContent(
      '<!doctype html><html><body><header><nav aria-label="Main"><a href="/">Home</a></nav></header>' +
        '<main id="content"><h1>Invoices</h1><div><div><section aria-label="Filters"><h2>Filter</h2></section></div></div><h2 style="display:none">Hidden</h2></main><footer>f</footer></body></html>',
    );
    const { skeleton } = await page.evaluate(
      collectScript({ categories: ['skeleton'], skeleton: 'brief', maxDepth: 6, limits: LIMITS }),
    );
    assert.equal(
      skeleton,
      "header\n nav 'Main'\nmain#content\n h1: Invoices\n section 'Filters'\n  h2: Filter\nfooter",
    );
  },
);

// Two readings of one page and the changes between them, as the memory of descriptions makes them.
async function changesAfter(html, act) {
  const read = () =>
    page.evaluate(collectScript({ categories: [], maxDepth: 6, limits: LIMITS, controls: true, text: true }));
  const seen = (collected) => ({
    url: 'http://site.test/',
    items: collected.controls.items,
    boxes: collected.boxes,
    text: collected.text.lines.map((line, i) => ({ line, box: collected.text.boxes[i] })),
  });
  await page.setContent(`<!doctype html><html><body>${html}</body></html>`);
  const memory = createPageMemory();
  const tab = {};
  memory.remember('p', tab, seen(await read()));
  await page.evaluate(act);
  return memory.changes('p', tab, seen(await read()));
}

test(
  'changes in Chromium: an element is known by itself, not its place; a bulk filter is summed up per container',
  { skip: !fs.existsSync(CHROMIUM) && `no Chromium at ${CHROMIUM}` },
  async (t) => {
    await t.test('a new button before an old one: the new one is added, the old one only moved', async () => {
      const changes = await changesAfter(
        '<div><button>Keep</button></div>',
        'document.querySelector("div").prepend(Object.assign(document.createElement("button"), { textContent: "New" }))',
      );
      assert.deepEqual(changes, { added: [{ sel: 'div button:nth-child(1)', name: 'New' }] });
    });
    await t.test('a filter that leaves 20 of 120 rows', async () => {
      const rows = Array.from(
        { length: 120 },
        (_, i) =>
          `<tr class="${i % 6 ? 'paid' : 'due'}"><td>Invoice ${i}</td><td>${i % 6 ? 'Paid' : 'Overdue'}</td><td><a href="#i${i}">Open</a></td></tr>`,
      ).join('');
      const changes = await changesAfter(
        `<main><h1>Invoices</h1><button id="due">Overdue only</button><table id="results"><tbody>${rows}</tbody></table><p role="status"></p></main>`,
        'document.querySelectorAll("tr.paid").forEach((tr) => tr.remove()); document.querySelector("[role=status]").textContent = "20 overdue"',
      );
      assert.deepEqual(changes.lists, [
        {
          in: '#results',
          rows: '120 -> 20',
          removed: 100,
          firstRemoved: ["'Open' (Invoice 1)", "'Open' (Invoice 2)", "'Open' (Invoice 3)"],
          linesWent: 100,
        },
      ]);
      assert.deepEqual(changes.textAppeared, ['status: 20 overdue']);
      assert.equal(changes.removed, undefined, 'no removed control is listed by a selector of before');
    });
  },
);

test(
  'the watch of a described page: unchanged after a reading, changed by a mutation in a shadow root or frame, typing, scrolling or the pointer',
  { skip: !fs.existsSync(CHROMIUM) && `no Chromium at ${CHROMIUM}` },
  async () => {
    const html =
      '<!doctype html><html><body><div id="host"></div><input id="f"><iframe srcdoc="<p>In frame</p>"></iframe><div style="height:3000px"></div>' +
      '<script>{ const r = document.getElementById("host").attachShadow({ mode: "open" }); r.innerHTML = "<p>Shadow</p>"; }</script></body></html>';
    const changes = [
      ['a reading changes nothing', async () => {}, true],
      [
        'a mutation in a shadow root',
        () =>
          page.evaluate(() => {
            document.getElementById('host').shadowRoot.querySelector('p').textContent = 'New';
          }),
        false,
      ],
      [
        'a mutation in a frame',
        () =>
          page.evaluate(() => {
            document.querySelector('iframe').contentDocument.body.append('more');
          }),
        false,
      ],
      ['typing into a field', () => page.type('#f', 'a'), false],
      ['scrolling', () => page.evaluate(() => window.scrollBy(0, 500)), false],
      ['the pointer moving over the page', () => page.mouse.move(20, 20), false],
    ];
    for (const [what, act, unchanged] of changes) {
      await page.setContent(html);
      await page.waitForFunction(() => document.querySelector('iframe').contentDocument?.querySelector('p'));
      await page.mouse.move(700, 590);
      assert.equal(await page.evaluate(watchScript('__w', 'token-1')), true);
      await page.evaluate(
        collectScript({ categories: ['skeleton'], maxDepth: 6, limits: LIMITS, controls: true, text: true }),
      );
      await act();
      assert.equal(await page.evaluate(unchangedScript('__w', 'token-1')), unchanged, what);
      assert.equal(await page.evaluate(unchangedScript('__w', 'token-0')), false, "another watch's token never holds");
    }
  },
);
