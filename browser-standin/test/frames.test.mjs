// Framing on the pipe: frames come out whole, and an oversized one is refused early.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FrameReader, FrameTooLargeError, encodeFrame } from '../src/pipe/frames.mjs';

test('frames come out whole however the stream is cut', () => {
  const texts = ['first', '', 'x'.repeat(70_000), 'last'];
  const stream = Buffer.concat(texts.map(encodeFrame));
  assert.equal(stream.readUInt32BE(0), 5);
  for (const cut of [1, 3, 4, 7, 4096, stream.length]) {
    const reader = new FrameReader();
    const out = [];
    for (let at = 0; at < stream.length; at += cut) out.push(...reader.push(stream.subarray(at, at + cut)));
    assert.deepEqual(
      out.map((body) => body.toString('latin1')),
      texts,
      `chunks of ${cut}`,
    );
  }
});

test('a frame longer than the limit is refused before it is buffered', () => {
  const reader = new FrameReader(1024);
  const head = Buffer.alloc(4);
  head.writeUInt32BE(1025);
  assert.throws(() => reader.push(head), FrameTooLargeError);
  assert.deepEqual(
    new FrameReader(1024).push(encodeFrame('y'.repeat(1024))).map((b) => b.length),
    [1024],
  );
});
