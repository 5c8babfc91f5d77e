// Sealing of pipe messages, against known values and the tests' own client.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { deriveKey, open, seal, sealedLength } from '../src/pipe/seal.mjs';
import { keyFor, openText, sealText } from './support/pipe-client.mjs';

const DEVICE_ID = '3f2b9c1e-7a44-4d0e-9b1a-5c2d8e6f0a17';
const KEY_HEX = 'b07b038b7069918e028701cee1e290cb6d404dc6754ffba42cc09067dac120be';
const SEALED_PING =
  'AAECAwQFBgcICQoL:5OH1RXSUN9k9Andl2Hbgpg==:LLR2jHKnGCJs/afoisD8oRwtvCEixSUqoofkMaFNgiLdsh7BxMVF1w==';

test('the known device identifier gives the known key, which opens the known message', () => {
  assert.equal(deriveKey(DEVICE_ID).toString('hex'), KEY_HEX);
  assert.equal(keyFor(DEVICE_ID).toString('hex'), KEY_HEX);
  assert.equal(open(deriveKey(DEVICE_ID), SEALED_PING), '{"jsonrpc":"2.0","id":1,"method":"ping"}');
});

test('what one side seals the other opens, with a fresh nonce each time', () => {
  const key = deriveKey(DEVICE_ID);
  const text = '{"text":"Zoë → 20 °C"}';
  const first = seal(key, text);
  assert.notEqual(first, seal(key, text));
  assert.equal(openText(key, first), text);
  assert.equal(open(key, sealText(key, text)), text);
  const [nonce, tag, body] = first.split(':');
  assert.equal(nonce.length, 16);
  assert.equal(tag.length, 24);
  assert.equal(body.length, 4 * Math.ceil(Buffer.byteLength(text) / 3));
});

test('the sealed length told ahead is the length of the sealed text', () => {
  const key = deriveKey(DEVICE_ID);
  for (const text of ['', 'a', 'ab', 'abc', 'abcd', 'Zoë → 20 °C', 'x'.repeat(65537)]) {
    assert.equal(sealedLength(Buffer.byteLength(text)), seal(key, text).length, JSON.stringify(text.slice(0, 20)));
  }
});

test('an empty message seals to an empty third field and opens again', () => {
  const key = deriveKey(DEVICE_ID);
  const sealed = seal(key, '');
  assert.match(sealed, /^[A-Za-z0-9+/]{16}:[A-Za-z0-9+/]{22}==:$/);
  assert.equal(open(key, sealed), '');
});

test('only the joined ciphertext and tag matter to the opener', () => {
  const key = deriveKey(DEVICE_ID);
  const [nonce, tag, body] = seal(key, 'hello world')
    .split(':')
    .map((part) => Buffer.from(part, 'base64'));
  const joined = Buffer.concat([body, tag]);
  const moved = [nonce, joined.subarray(body.length - 3), joined.subarray(0, body.length - 3)];
  assert.equal(open(key, moved.map((part) => part.toString('base64')).join(':')), 'hello world');
});

test('faulty sealed texts are refused', () => {
  const key = deriveKey(DEVICE_ID);
  const good = seal(key, 'payload');
  const [nonce, tag, body] = good.split(':');
  const flip = (text) => (text[0] === 'A' ? 'B' : 'A') + text.slice(1);
  const cases = [
    ['empty text', '', /invalid encrypted data format/],
    ['two parts', `${nonce}:${tag}`, /invalid encrypted data format/],
    ['four parts', `${good}:`, /invalid encrypted data format/],
    ['nonce not base64', `${nonce.slice(0, 15)}!:${tag}:${body}`, /base64/],
    ['tag without padding', `${nonce}:${tag.replace(/=+$/, '')}:${body}`, /base64/],
    ['short nonce', `AAECAwQFBgcICQ==:${tag}:${body}`, /nonce/],
    ['too short for a tag', `${nonce}:AAAA:`, /shorter/],
    ['changed tag', `${nonce}:${flip(tag)}:${body}`, /authenticate/],
    ['changed ciphertext', `${nonce}:${tag}:${flip(body)}`, /authenticate/],
    ['other key', seal(deriveKey('someone-else'), 'payload'), /authenticate/],
  ];
  for (const [what, sealed, message] of cases) {
    assert.throws(() => open(key, sealed), message, what);
  }
});
