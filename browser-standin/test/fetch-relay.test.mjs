// The stand-in's side of a tool's fetch: it does not trust the tool process to
// have checked the address, follows no redirect itself, and carries the whole
// answer back.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { relayFetch } from '../src/tools/fetch-relay.mjs';
import { relayedFetch } from '../src/child/relayed-fetch.mjs';

test('a relayed fetch is checked again, follows no redirect and comes back whole', async (t) => {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    if (req.url === '/hop') {
      res.writeHead(302, { location: 'http://127.0.0.2/' });
      res.end();
      return;
    }
    let body = '';
    req.on('data', (chunk) => {
      body += chunk;
    });
    req.on('end', () => {
      res.writeHead(201, { 'x-echo': req.headers['x-asked'] ?? '' });
      res.end(`got ${body}`);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const base = `http://127.0.0.1:${server.address().port}`;
  const bounds = { networkEnabled: true, domainsAllowed: ['127.0.0.1'] };
  const fetchThrough = relayedFetch((payload) => relayFetch(payload, bounds, { timeoutMs: 5000 }));

  const response = await fetchThrough(`${base}/echo`, { method: 'POST', body: 'hello', headers: { 'x-asked': 'yes' } });
  assert.equal(response.status, 201);
  assert.equal(response.headers.get('x-echo'), 'yes');
  assert.equal(response.url, `${base}/echo`);
  assert.equal(await response.text(), 'got hello');

  const hop = await fetchThrough(`${base}/hop`);
  assert.equal(hop.status, 302, 'the redirect comes back for the guard to check');
  assert.equal(hop.headers.get('location'), 'http://127.0.0.2/');

  for (const [payload, rules, message] of [
    [
      { url: 'http://127.0.0.2:1/', method: 'GET', headers: [], body: null },
      bounds,
      /127\.0\.0\.2 is not in metadata\.domainsAllowed/,
    ],
    [
      { url: `${base}/`, method: 'GET', headers: [], body: null },
      { networkEnabled: false, domainsAllowed: ['*'] },
      /network access is disabled/,
    ],
    [
      { url: 'file:///etc/passwd', method: 'GET', headers: [], body: null },
      { networkEnabled: true, domainsAllowed: ['*'] },
      /only http and https/,
    ],
  ]) {
    await assert.rejects(relayFetch(payload, rules, { timeoutMs: 5000 }), message);
  }
  assert.deepEqual(seen, ['POST /echo', 'GET /hop']);
});
