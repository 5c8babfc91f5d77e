// Which names name secrets (the rule the server's log follows too), and the
// web addresses the log writes with their secrets hidden.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { namesSecret, redactAddress } from '../src/secret-names.mjs';

test('names that name secrets, and lookalikes that do not', () => {
  const secret = [
    'password',
    'Password',
    'PASSWORD',
    'userPassword',
    'new_password2',
    'passwordConfirm',
    'passwd',
    'pass',
    'db-pass',
    'passphrase',
    'secret',
    'clientSecret',
    'client_secret',
    'SECRETS',
    'token',
    'accessToken',
    'refresh_token',
    'X-CSRF-Token',
    'idToken',
    'accesstoken',
    'tokens',
    'apiKey',
    'api_key',
    'APIKey',
    'x-api-key',
    'apikey',
    'API_KEY',
    'privateKey',
    'private_key',
    'key',
    'Key',
    'KEY',
    '_key',
    'authorization',
    'Proxy-Authorization',
    'auth',
    'oauth',
    'OAuth',
    'basicAuth',
    'cookie',
    'Set-Cookie',
    'cookies',
    'credential',
    'credentials',
    'awsCredentials',
    'session',
    'sessionId',
    'session_id',
    'sessionid',
    'SESSION_TOKEN',
    'otp',
    'totp',
    'otpCode',
  ];
  const plain = [
    'keyboard',
    'keys',
    'publicKey',
    'keyId',
    'monkey',
    'passage',
    'bypass',
    'compass',
    'passenger',
    'author',
    'authorName',
    'authority',
    'tokenizer',
    'secretary',
    'possession',
    'url',
    'name',
    'text',
    'selector',
    'cookieless_mode_x',
    '',
    '-',
    'p_a_s_s',
  ];
  for (const name of secret) assert.equal(namesSecret(name), true, name);
  for (const name of plain) assert.equal(namesSecret(name), false, name);
});

test('addresses keep everything but a password and the values of secret parameters', () => {
  const cases = [
    ['https://shop.test/cart?item=3#top', 'https://shop.test/cart?item=3#top'],
    ['https://ann:hunter2@shop.test/a?b=1', 'https://ann:[redacted]@shop.test/a?b=1'],
    ['https://x.test/cb?code=1&access_token=abc&state=s', 'https://x.test/cb?code=1&access_token=[redacted]&state=s'],
    ['https://x.test/cb#id_token=abc&state=s', 'https://x.test/cb#id_token=[redacted]&state=s'],
    ['https://x.test/?Pass%77ord=z&keyboard=us', 'https://x.test/?Pass%77ord=[redacted]&keyboard=us'],
    ['https://x.test/?password', 'https://x.test/?password'],
    ['not an address', 'not an address'],
  ];
  for (const [address, logged] of cases) assert.equal(redactAddress(address), logged, address);
});
