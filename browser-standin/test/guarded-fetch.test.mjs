// The tool process's fetch guard: which hosts domainsAllowed lets through, redirects included.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { guardFetch, hostAllowed } from '../src/child/guarded-fetch.mjs';

test('domainsAllowed matches hosts, their subdomains and "*", and addresses only themselves', () => {
  const cases = [
    ['https://api.example.com/x', ['example.com'], true],
    ['https://example.com/x', ['example.com'], true],
    ['https://badexample.com/x', ['example.com'], false],
    ['https://EXAMPLE.com/x', ['Example.COM'], true],
    ['https://a.example.com/', ['*.example.com'], true],
    ['https://example.com/', ['*.example.com'], false],
    ['http://127.0.0.1:8080/', ['127.0.0.1:8080'], true],
    ['http://127.0.0.1:9090/', ['127.0.0.1:8080'], false],
    ['https://anything.org/', ['*'], true],
    ['https://anything.org/', [], false],
    // An address matches only itself: no suffix of it and no wildcard lets another in.
    ['http://127.0.0.1/', ['127.0.0.1'], true],
    ['http://127.0.0.1/', ['0.0.1'], false],
    ['http://127.0.0.1/', ['1'], false],
    ['http://127.0.0.1/', ['*.0.1'], false],
    ['http://127.0.0.2/', ['127.0.0.1'], false],
    ['http://10.127.0.0.1.nip.test/', ['127.0.0.1'], false],
    ['http://[::1]:8080/', ['::1'], true],
    ['http://[::1]/', ['[::1]'], true],
    ['http://[::1]/', ['1'], false],
    ['http://[::1]/', [':1]'], false],
    ['http://[fe80::1]/', ['::1'], false],
  ];
  for (const [url, allowed, expected] of cases)
    assert.equal(hostAllowed(new URL(url), allowed), expected, `${url} ${allowed}`);
});

test('fetch reaches allowed hosts only, also across redirects', async (t) => {
  // Each listener is reached by the address it listens on, written the same on
  // both sides: a host name could resolve to another loopback address (Node 18's
  // fetch tries only the first one that localhost resolves to, ::1).
  const listen = async (address, handler) => {
    const server = http.createServer(handler);
    await new Promise((resolve) => server.listen(0, address, resolve));
    t.after(() => server.close());
    return `http://${address}:${server.address().port}`;
  };
  const answer = (req, res) => {
    let body = '';
    req.on('data', (chunk) => {
      body += chunk;
    });
    req.on('end', () => res.end(`${req.method} ${body}`));
  };
  const other = await listen('127.0.0.2', answer);
  const base = await listen('127.0.0.1', (req, res) => {
    if (req.url === '/hop') {
      res.writeHead(302, { location: `${other}/data` });
      res.end();
    } else if (req.url === '/same') {
      res.writeHead(307, { location: '/data' });
      res.end();
    } else {
      answer(req, res);
    }
  });

  const closed = guardFetch(fetch, () => ({ networkEnabled: false, domainsAllowed: ['*'] }));
  await assert.rejects(closed(`${base}/data`), /network access is disabled/);
  const local = guardFetch(fetch, () => ({ networkEnabled: true, domainsAllowed: ['127.0.0.1'] }));
  assert.equal(await (await local(`${base}/data`)).text(), 'GET ');
  assert.equal(await (await local(`${base}/same`, { method: 'POST', body: 'kept' })).text(), 'POST kept');
  await assert.rejects(local(`${base}/hop`), /127\.0\.0\.2 is not in metadata\.domainsAllowed/);
  await assert.rejects(local('file:///etc/passwd'), /only http and https/);
  const both = guardFetch(fetch, () => ({ networkEnabled: true, domainsAllowed: ['127.0.0.1', '127.0.0.2'] }));
  assert.equal(await (await both(`${base}/hop`)).text(), 'GET ');
});
