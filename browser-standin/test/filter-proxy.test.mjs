// The filtering proxy refuses only requests that would reach its own socket:
// a host on another loopback address with the same port is served.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { FilterProxy } from '../src/browser/rules/filter-proxy.mjs';

// A GET through the proxy: its status and body.
function getThrough(proxy, address) {
  return new Promise((resolve, reject) => {
    const { hostname, port, pathname } = new URL(address);
    const req = http.request(
      { host: '127.0.0.1', port: proxy.port, path: address, headers: { host: `${hostname}:${port}` } },
      (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (body += chunk));
        res.on('end', () => resolve({ status: res.statusCode, body, pathname }));
      },
    );
    req.on('error', reject);
    req.end();
  });
}

test("a host on another loopback address with the proxy's port is served; the proxy's own address is not", async (t) => {
  const proxy = await new FilterProxy({ log: () => {} }).start();
  t.after(() => proxy.close());
  const unhold = proxy.hold(['*']);
  t.after(unhold);
  const host = http.createServer((req, res) => res.end(`host ${req.url}`));
  await new Promise((resolve, reject) => {
    host.once('error', reject);
    host.listen(proxy.port, '127.0.0.2', resolve);
  });
  t.after(() => host.close());
  for (const [address, status, body] of [
    [`http://127.0.0.2:${proxy.port}/page`, 200, 'host /page'],
    [`http://127.0.0.1:${proxy.port}/loop`, 403, undefined],
    [`http://localhost:${proxy.port}/loop`, 403, undefined],
    [`http://127.1:${proxy.port}/loop`, 403, undefined],
    [`http://0.0.0.0:${proxy.port}/loop`, 403, undefined],
  ]) {
    const answer = await getThrough(proxy, address);
    assert.equal(answer.status, status, address);
    if (body !== undefined) assert.equal(answer.body, body, address);
  }
});
