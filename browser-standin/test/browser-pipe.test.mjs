// The browser's pipe never joins a message over its bound into one string: an
// answer over it becomes an error answer to the same request (and session),
// an event over it is dropped, and the messages after it come through whole.
import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import { test } from 'node:test';
import { BoundedPipeTransport } from '../src/browser/engine/browser-launch.mjs';

function pipes() {
  const read = new EventEmitter();
  const written = [];
  const write = Object.assign(new EventEmitter(), { write: (text) => written.push(text) });
  return { read, write, written };
}

const received = (transport, count) =>
  new Promise((resolve) => {
    const messages = [];
    transport.onmessage = (message) => {
      messages.push(message);
      if (messages.length === count) resolve(messages);
    };
  });

test('a message over the bound fails its request alone, in pieces however the stream is cut', async () => {
  for (const cut of [1, 7, 4096, 1 << 20]) {
    const { read, write } = pipes();
    const dropped = [];
    const transport = new BoundedPipeTransport(write, read, {
      maxBytes: 1000,
      onOversized: (info) => dropped.push(info),
    });
    const big = `{"id":7,"result":{"result":{"type":"string","value":"${'x'.repeat(5000)}"}},"sessionId":"AB12"}`;
    const bigEvent = `{"method":"Runtime.consoleAPICalled","params":{"text":"${'y'.repeat(5000)}"},"sessionId":"AB12"}`;
    const small = '{"id":8,"result":{}}';
    const stream = Buffer.from(`${big}\0${bigEvent}\0${small}\0`);
    const messages = received(transport, 2);
    for (let at = 0; at < stream.length; at += cut) read.emit('data', stream.subarray(at, at + cut));
    assert.deepEqual(
      (await messages).map((message) => JSON.parse(message)),
      [
        {
          id: 7,
          error: {
            code: -32000,
            message: `the page's answer is too large: over 1000 bytes (${Buffer.byteLength(big)} bytes)`,
          },
          sessionId: 'AB12',
        },
        { id: 8, result: {} },
      ],
      `cut every ${cut} bytes`,
    );
    assert.deepEqual(
      dropped.map(({ id, sessionId }) => [id, sessionId]),
      [
        ['7', 'AB12'],
        [undefined, 'AB12'],
      ],
    );
  }
});

test('messages within the bound come through whole, multi-byte characters across cuts included', async () => {
  const { read, write, written } = pipes();
  const transport = new BoundedPipeTransport(write, read, { maxBytes: 1000 });
  const text = '{"id":1,"result":{"value":"äöü€😀"}}';
  const messages = received(transport, 2);
  const stream = Buffer.from(`${text}\0${text}\0`);
  for (let at = 0; at < stream.length; at += 3) read.emit('data', stream.subarray(at, at + 3));
  assert.deepEqual(await messages, [text, text]);
  transport.send('{"id":2}');
  assert.deepEqual(written, ['{"id":2}', '\0']);
});
