// The navigation rules and the size bound of page descriptions, as pure functions.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadProblem } from '../src/browser/rules/nav-rules.mjs';
import { bound, serverText, sizeOf } from '../src/browser/context/description-bound.mjs';

test('which addresses a page may load', () => {
  const allowed = ['example.org', '127.0.0.1'];
  const cases = [
    // address, options, expected problem (undefined: allowed)
    ['https://example.org/a', { domainsAllowed: allowed }, undefined],
    ['http://shop.example.org/', { domainsAllowed: allowed }, undefined],
    ['http://127.0.0.1:8080/x', { domainsAllowed: allowed }, undefined],
    ['http://evil-example.org/', { domainsAllowed: allowed }, 'evil-example.org is not in metadata.domainsAllowed'],
    ['http://anything.test/', { domainsAllowed: ['*'] }, undefined],
    ['http://anything.test/', { domainsAllowed: [] }, 'anything.test is not in metadata.domainsAllowed'],
    ['http://anything.test/', {}, undefined],
    ['file:///etc/passwd', {}, 'only http and https addresses are allowed (got file:)'],
    ['FILE:///etc/passwd', { domainsAllowed: ['*'] }, 'only http and https addresses are allowed (got file:)'],
    ['javascript:alert(1)', {}, 'only http and https addresses are allowed (got javascript:)'],
    ['vbscript:msgbox(1)', {}, 'only http and https addresses are allowed (got vbscript:)'],
    ['data:text/html,hi', {}, 'only http and https addresses are allowed (got data:)'],
    ['data:image/png;base64,AAAA', { navigation: false }, undefined],
    ['blob:http://example.org/1', { navigation: false }, undefined],
    [
      'filesystem:http://example.org/x',
      { navigation: false },
      'only http and https addresses are allowed (got filesystem:)',
    ],
    ['chrome://settings', {}, 'only http and https addresses are allowed (got chrome:)'],
    ['not an address', {}, 'not a valid address: "not an address"'],
  ];
  for (const [address, options, expected] of cases) assert.equal(loadProblem(address, options), expected, address);
});

test('a description over the bound is cut, longest part first, and says what was cut', () => {
  const answer = {
    url: 'http://x/',
    title: 't',
    skeleton: Array.from({ length: 4000 }, (_, i) => ` div.row-${i}`).join('\n'),
    links: Array.from({ length: 3000 }, (_, i) => ({ text: `Link ${i}`, href: `http://x/${'p'.repeat(40)}/${i}` })),
    headings: ['h1: Title'],
  };
  const small = bound(answer, undefined, 1_000_000);
  assert.equal(small, answer, 'an answer within the bound is left alone');
  const cut = bound(answer, undefined, 64 * 1024);
  assert.ok(Buffer.byteLength(JSON.stringify(cut)) <= 64 * 1024);
  assert.deepEqual(cut.headings, answer.headings);
  assert.deepEqual(cut.links, answer.links.slice(0, cut.links.length));
  assert.ok(answer.skeleton.startsWith(cut.skeleton));
  assert.match(
    cut.note,
    /^links: (\d+) of 3000 items kept to stay within 64 KB; the next with categories \["links@\1"\]; skeleton: \d+ of 4000 lines kept to stay within 64 KB$/,
  );
});

test('the bound counts what the server escapes, ranks interactive items, and more categories never cost interactive items', () => {
  // The server's JSON text travels as a JSON string: its "<" becomes \u003c
  // and then \\u003c (7 bytes), a quote \" (2), an escaped quote \\\" (4).
  const counts = [
    ['a<b>&', 2 + 2 * 2 + 2 + 3 * 7],
    // {\"s\":\"say \\\"hi\\\"\"} in quotes
    [{ s: 'say "hi"' }, 2 + 4 * 2 + 2 * 4 + '{s:say hi}'.length],
    // {\"p\":\"C:\\\\x\"} in quotes
    [{ p: 'C:\\x' }, 2 + 4 * 2 + 4 + '{p:C:x}'.length],
    ['\u2028', 2 + 2 * 2 + 7],
  ];
  for (const [value, bytes] of counts) {
    assert.equal(sizeOf(value), bytes, JSON.stringify(value));
    assert.equal(sizeOf(value), Buffer.byteLength(JSON.stringify(serverText(value))));
  }
  const ranked = Array.from({ length: 3000 }, (_, i) => ({
    item: { sel: `#item-${i} > b`, kind: 'button', name: `Item ${i}` },
    rank: i % 3 === 0 ? 3 : 1,
  }));
  const skeleton = Array.from({ length: 4000 }, (_, i) => ` div.row-${i}`).join('\n');
  const links = Array.from({ length: 3000 }, (_, i) => ({
    text: `Link ${i}`,
    href: `http://x/${'p'.repeat(40)}/${i}`,
  }));
  const max = 64 * 1024;
  const byDefault = bound({ url: 'http://x/', title: 't', skeleton }, ranked, max);
  const more = bound({ url: 'http://x/', title: 't', skeleton, links }, ranked, max);
  for (const answer of [byDefault, more]) assert.ok(sizeOf(answer) <= max, `${sizeOf(answer)} bytes`);
  assert.ok(byDefault.interactive.length > 100 && byDefault.interactive.length < 3000);
  assert.ok(more.interactive.length >= byDefault.interactive.length, 'asking for links costs no interactive item');
  // The ones in view and in the main content first, kept in page order.
  assert.ok(
    byDefault.interactive.every((item) => Number(item.sel.slice(6, -4)) % 3 === 0),
    'rank 3 items first',
  );
  const order = byDefault.interactive.map((item) => Number(item.sel.slice(6, -4)));
  assert.deepEqual(
    order,
    [...order].sort((a, b) => a - b),
  );
  assert.match(
    byDefault.note,
    /^interactive: \d+ of 3000 items kept \(in view and main content first\) to stay within 64 KB; ask for categories \["interactive"\] alone for more/,
  );
  assert.match(more.note, /links: \d+ of 3000 items kept/);
  const alone = bound({ url: 'http://x/', title: 't' }, ranked, max);
  assert.ok(alone.interactive.length > byDefault.interactive.length);
  // Controls past those described in the page are counted in the note.
  const few = bound({ url: 'http://x/', title: 't' }, ranked.slice(0, 10), max, 7000);
  assert.equal(few.interactive.length, 10);
  assert.equal(
    few.note,
    'interactive: 10 of 7000 items kept (in view and main content first); all of them in document order with categories ["interactive@0"], each answer naming the next',
  );
  // A page of the list keeps its start in document order and names the next page.
  const page = bound(
    { url: 'http://x/', title: 't' },
    ranked.map((entry) => ({ ...entry, rank: 0 })),
    max,
    3000,
    { interactive: 1000 },
  );
  assert.equal(page.interactive[0].name, 'Item 0', 'the first item of this page');
  const kept = page.interactive.length;
  assert.ok(kept > 100 && kept < 3000);
  assert.equal(
    page.note,
    `interactive: 1001 to ${1000 + kept} of 3000 in document order; the next with categories ["interactive@${1000 + kept}"] (to stay within 64 KB)`,
  );
});
