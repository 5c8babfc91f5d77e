// The process protocol and the run's log, as logic: what the application
// refuses of a tool process's messages before acting on them, which limit a
// failure names, and how much of a flood reaches the log.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FrameReader, KIND, MODE, REQUEST, encodeFrame, refusalOf } from '../src/child/process-protocol.mjs';
import { clipLine, MAX_LINE_CHARS, runLogger } from '../src/log.mjs';
import { sandboxLimits } from '../src/sandbox/bwrap.mjs';
import { limitBehind } from '../src/tools/tool-process.mjs';

function reader(maxBytes) {
  const got = { messages: [], refused: [] };
  const frames = new FrameReader({
    maxBytes,
    onMessage: (m) => got.messages.push(m),
    onRefused: (r) => got.refused.push(r),
  });
  return { frames, got };
}

test('frames are cut whole from any chunking, and one over the limit is refused from its header alone', () => {
  const { frames, got } = reader(1000);
  const bytes = Buffer.concat([
    encodeFrame({ kind: 'ready' }),
    encodeFrame({ kind: 'done', output: { content: ['é'] } }),
  ]);
  for (const byte of bytes) frames.push(Buffer.from([byte]));
  assert.deepEqual(got.messages, [{ kind: 'ready' }, { kind: 'done', output: { content: ['é'] } }]);

  // A header that announces 300 MB: refused before any of the body is there.
  const big = reader(1000);
  const header = Buffer.alloc(4);
  header.writeUInt32BE(300_000_000);
  big.frames.push(header);
  assert.deepEqual(big.got.refused, ['a message of 300000000 bytes, above the limit of 1000']);
  big.frames.push(encodeFrame({ kind: 'ready' }));
  assert.deepEqual(big.got.messages, [], 'nothing is read after a refusal');

  const garbled = reader(1000);
  const text = Buffer.from('{not json');
  const head = Buffer.alloc(4);
  head.writeUInt32BE(text.length);
  garbled.frames.push(Buffer.concat([head, text]));
  assert.deepEqual(garbled.got.refused, ['a message that is not JSON']);
});

test('the kinds, requests and modes are the words on the wire, and a misspelt one throws where it is written', () => {
  assert.deepEqual(Object.values(KIND), [
    'ready',
    'request',
    'metadata',
    'done',
    'failed',
    'job',
    'reply',
    'pageEvent',
  ]);
  assert.deepEqual(Object.values(REQUEST), ['call', 'page', 'fetch']);
  assert.deepEqual(Object.values(MODE), ['inspect', 'run']);
  assert.throws(() => KIND.repy, { name: 'TypeError', message: 'the process protocol has no repy' });
  assert.throws(() => REQUEST.fecth, TypeError);
  assert.equal(refusalOf({ kind: KIND.ready }, 'start'), null);
});

test('each message from a tool process is checked for its kind, its point in the job and its fields', () => {
  const cases = [
    [{ kind: 'ready' }, 'start', null],
    [{ kind: 'request', request: 'call', requestId: 1, payload: {} }, 'run', null],
    [{ kind: 'metadata', metadata: null, hasMain: true }, 'inspect', null],
    [{ kind: 'done', output: { content: [] } }, 'run', null],
    [{ kind: 'failed', message: 'x' }, 'inspect', null],
    ['text', 'run', 'a message that is not an object'],
    [[{ kind: 'done' }], 'run', 'a message that is not an object'],
    [{ kind: 'started' }, 'run', 'a message of unknown kind "started"'],
    [{ kind: '__proto__' }, 'run', 'a message of unknown kind "__proto__"'],
    [{ kind: 'toString' }, 'run', 'a message of unknown kind "toString"'],
    [{ kind: 'ready' }, 'run', 'a "ready" message during a job of mode run'],
    [{ kind: 'done', output: {} }, 'start', 'a "done" message before it was ready'],
    [{ kind: 'done', output: {} }, 'ready', 'a "done" message before its job'],
    [{ kind: 'done', output: {} }, 'inspect', 'a "done" message during a job of mode inspect'],
    [{ kind: 'metadata', metadata: {}, hasMain: true }, 'run', 'a "metadata" message during a job of mode run'],
    [{ kind: 'request', request: 'spawn', requestId: 1 }, 'run', 'a "request" message with a bad request'],
    [{ kind: 'request', request: 'call', requestId: -1 }, 'run', 'a "request" message with a bad requestId'],
    [{ kind: 'request', request: 'call', requestId: '1' }, 'run', 'a "request" message with a bad requestId'],
    [{ kind: 'done', output: [] }, 'run', 'a "done" message with a bad output'],
    [{ kind: 'metadata', metadata: {} }, 'inspect', 'a "metadata" message with a bad hasMain'],
    [{ kind: 'failed', message: 3 }, 'run', 'a "failed" message with a bad message'],
  ];
  for (const [message, stage, expected] of cases)
    assert.equal(refusalOf(message, stage), expected, JSON.stringify([message, stage]));
});

test('a failure that a limit caused names that limit', () => {
  const limits = sandboxLimits(64);
  const cases = [
    [
      { text: 'failed: RangeError: Array buffer allocation failed' },
      'the memory limit of a tool process (320 MB: metadata.maxMemoryMB 64 plus 256 MB)',
    ],
    [
      { text: 'FATAL ERROR: Reached heap limit Allocation failed' },
      'the memory limit of a tool process (320 MB: metadata.maxMemoryMB 64 plus 256 MB)',
    ],
    [{ text: 'Error: spawn EAGAIN' }, 'the process and thread limit of a tool process (64)'],
    [{ text: 'ERR_WORKER_INIT_FAILED' }, 'the process and thread limit of a tool process (64)'],
    [{ text: 'Error: EMFILE: too many open files' }, 'the open-file limit of a tool process (256)'],
    [{ text: '', signal: 'SIGXFSZ' }, `the file size limit of a tool process (${limits.fileBytes} bytes)`],
    [
      { text: 'Error: EFBIG: file too large, write' },
      `the file size limit of a tool process (${limits.fileBytes} bytes)`,
    ],
    [{ text: 'failed: TypeError: x is not a function' }, undefined],
  ];
  for (const [failure, expected] of cases)
    assert.equal(limitBehind(failure, limits, 64), expected, JSON.stringify(failure));
  assert.equal(limitBehind({ text: 'spawn EAGAIN' }, undefined, 64), undefined, 'no limits, none named');
});

test("a run's log lines are clipped and rate-limited, and the drop is said", () => {
  assert.equal(clipLine('short'), 'short');
  const clipped = clipLine('u'.repeat(1_000_000));
  assert.equal(clipped.length < MAX_LINE_CHARS + 100, true);
  assert.match(clipped, /\.\.\. \(995904 more characters not logged\)$/);

  const lines = [];
  let clock = 0;
  const log = runLogger({ info: (line) => lines.push(line) }, { perSecond: 10, burst: 5, now: () => clock });
  for (let i = 0; i < 1000; i++) log.info(`line ${i}`);
  assert.deepEqual(lines, ['line 0', 'line 1', 'line 2', 'line 3', 'line 4']);
  clock += 1000;
  for (let i = 0; i < 1000; i++) log.info(`later ${i}`);
  assert.equal(lines.length, 5 + 1 + 5, 'a second later: the note of the drop, then the burst refilled');
  assert.equal(lines[5], '(995 lines of this run not logged: the log takes 10 lines a second per run)');
});
