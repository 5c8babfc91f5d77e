// One pipe connection with a request larger than a frame may hold.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { PipeConnection } from '../src/pipe/connection.mjs';
import { PipeClient, frameOf, keyFor, sealText } from './support/pipe-client.mjs';

const LIMIT = 2048;

test('a request above the frame limit is read through and answered with an error; the connection goes on', async (t) => {
  const key = keyFor('device-1');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'connection-test-'));
  const address = path.join(folder, 'pipe.sock');
  const logged = [];
  const dispatch = async (method, params) => (method === 'echo' ? params : { big: 'z'.repeat(4000) });
  const server = net.createServer(
    (socket) =>
      new PipeConnection(socket, { key, dispatch, log: { info: (line) => logged.push(line) }, frameLimit: LIMIT }),
  );
  await new Promise((resolve) => server.listen(address, resolve));
  t.after(() => server.close());

  const client = await PipeClient.connect(address, key);
  const oversize = await client.request('echo', { text: 'a'.repeat(5000) });
  assert.equal(oversize.error.code, -32602);
  assert.match(oversize.error.message, /^request too large: \d+ bytes sealed, the limit is 2048 bytes$/);
  assert.deepEqual(await client.call('echo', { text: 'small' }), { text: 'small' });
  const tooBig = await client.request('answer', {});
  assert.match(tooBig.error.message, /^answer too large: \d+ bytes sealed, the limit is 2048 bytes$/);
  assert.deepEqual(await client.call('echo', { n: 1 }), { n: 1 });
  client.close();

  // An oversize frame that does not open under the key ends its connection only.
  const forged = await PipeClient.connect(address, key);
  const sealed = sealText(
    key,
    JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'echo', params: { text: 'b'.repeat(5000) } }),
  );
  forged.writeRaw(frameOf(`${sealed.slice(0, 50)}${sealed[50] === 'A' ? 'B' : 'A'}${sealed.slice(51)}`));
  await forged.closed;
  assert.match(logged.join('\n'), /Dropping connection \d+: unreadable frame of \d+ bytes/);
});
