// The navigation rules and the size bound of page descriptions, as pure functions.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadProblem } from '../src/browser/nav-rules.mjs';
import { bound } from '../src/browser/page-context.mjs';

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
    ['filesystem:http://example.org/x', { navigation: false }, 'only http and https addresses are allowed (got filesystem:)'],
    ['chrome://settings', {}, 'only http and https addresses are allowed (got chrome:)'],
    ['not an address', {}, 'not a valid address: "not an address"'],
  ];
  for (const [address, options, expected] of cases) assert.equal(loadProblem(address, options), expected, address);
});

test('a description over the bound is cut, longest part first, and says what was cut', () => {
  const answer = {
    url: 'http://x/', title: 't',
    skeleton: Array.from({ length: 4000 }, (_, i) => ` div.row-${i}`).join('\n'),
    links: Array.from({ length: 3000 }, (_, i) => ({ text: `Link ${i}`, href: `http://x/${'p'.repeat(40)}/${i}` })),
    headings: ['h1: Title'],
  };
  const small = bound(answer, 1_000_000);
  assert.equal(small, answer, 'an answer within the bound is left alone');
  const cut = bound(answer, 64 * 1024);
  assert.ok(Buffer.byteLength(JSON.stringify(cut)) <= 64 * 1024);
  assert.deepEqual(cut.headings, answer.headings);
  assert.deepEqual(cut.links, answer.links.slice(0, cut.links.length));
  assert.ok(answer.skeleton.startsWith(cut.skeleton));
  assert.match(cut.note, /^links: \d+ of 3000 items kept to stay within 64 KB; skeleton: \d+ of 4000 lines kept to stay within 64 KB$/);
});
