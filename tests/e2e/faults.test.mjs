// Faults survived, end to end: the real binary against a browser application
// that dies, stalls or sends broken frames, and against a client that sends
// hostile input or goes away. Nothing may crash, hang or be lost.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fakeBrowserBinary } from './support/home.mjs';
import { sleep, waitUntil } from './support/poll.mjs';
import { textOf } from './support/result-text.mjs';
import { residentKiB, withFakeBrowser } from './support/server.mjs';

const init = { jsonrpc: '2.0', id: 'init', method: 'initialize', params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'faults', version: '1' } } };
const line = (message) => JSON.stringify(message) + '\n';
const callTool = (id, name, args, extra = {}) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args, ...extra } });

// Runs the binary on `input` (standard input closed after it) and returns its
// exit and its raw standard output.
async function runRaw(home, input) {
  const child = spawn(home.binary, [], { env: home.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const chunks = [];
  child.stdout.on('data', (c) => chunks.push(c));
  child.stdin.on('error', () => {});
  child.stdin.end(input);
  const [code, signal] = await once(child, 'exit');
  await new Promise((r) => (child.stdout.readableEnded ? r() : child.stdout.on('end', r)));
  const out = Buffer.concat(chunks);
  const lines = out.toString('utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  return { code, signal, out, lines };
}

// Every answer line of `server` so far, parsed; waits until `count` arrived.
async function collect(server, count, timeoutMs) {
  await waitUntil(() => server.lines.length >= count, `${count} lines (have ${server.lines.length})`, timeoutMs);
  return server.lines.splice(0, server.lines.length).map((l) => JSON.parse(l));
}

// ---- A browser application written here, for faults the fake cannot make:
// it speaks the sealed pipe itself and lets each test decide, request by
// request, what goes back on the wire.
function sealKey(deviceId) {
  const inner = createHash('sha256').update(deviceId).digest('hex');
  return createHash('sha256').update(deviceId + inner).digest();
}

function sealFrame(key, text) {
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  const data = Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]);
  const body = Buffer.from([nonce, cipher.getAuthTag(), data].map((b) => b.toString('base64')).join(':'));
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length);
  return Buffer.concat([head, body]);
}

function openFrame(key, body) {
  const [nonce, tag, data] = body.toString().split(':').map((f) => Buffer.from(f, 'base64'));
  const decipher = createDecipheriv('aes-256-gcm', key, nonce);
  decipher.setAuthTag(tag);
  return Buffer.concat([decipher.update(data), decipher.final()]).toString('utf8');
}

async function startHandBrowser(home, onRequest) {
  const deviceId = 'hand-made-device';
  const settings = join(home.env.APPDATA, 'Quillet Browser', 'Settings.ini');
  mkdirSync(dirname(settings), { recursive: true });
  writeFileSync(settings, JSON.stringify({ deviceId }));
  const key = sealKey(deviceId);
  const state = { connections: 0, requests: [] };
  const server = net.createServer((socket) => {
    let pending = Buffer.alloc(0);
    let counted = false;
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      if (!counted) {
        counted = true;
        state.connections++;
      }
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32BE(0)) {
        const body = pending.subarray(4, 4 + pending.readUInt32BE(0));
        pending = pending.subarray(4 + body.length);
        const request = JSON.parse(openFrame(key, body));
        state.requests.push(request);
        onRequest(request, {
          sealed: (message) => socket.write(sealFrame(key, JSON.stringify(message))),
          raw: (bytes) => socket.write(bytes),
          end: () => socket.end(),
        });
      }
    });
  });
  server.listen(join(home.root, 'quillet-browser.sock'));
  await once(server, 'listening');
  return { state, stop: () => new Promise((r) => server.close(r)) };
}

// ---- The browser application's faults ----------------------------------

test('the browser application dies during call_tool: the call fails at once, the next call reconnects or starts it', async () => {
  await withFakeBrowser(null, async ({ home, startFakeBrowser, startServer }) => {
    // Beside the server: what the launcher starts when no pipe answers.
    const launched = join(dirname(home.binary), 'quillet-browser');
    const launchedScript = join(home.root, 'launched-script.json');
    writeFileSync(launchedScript, JSON.stringify({ methods: { call_tool: [{ result: { content: [{ type: 'text', text: 'started by the launcher' }] } }] } }));
    writeFileSync(launched, `#!/bin/sh\nexec "${fakeBrowserBinary}" --script "${launchedScript}" --exit-when-missing "${home.root}"\n`);
    chmodSync(launched, 0o755);

    const stalls = { methods: { call_tool: [{ noReply: true }] } };
    let browser = await startFakeBrowser(stalls);
    const server = startServer();
    await server.initialize();
    // The first death is followed by a new application started by hand (the
    // next call reconnects to it), the second by none (the next call starts one).
    for (const round of [1, 2]) {
      const id = `dying-${round}`;
      server.send(callTool(id, 'call_tool', { name: 'slow_tool' }));
      await waitUntil(() => browser.requests().some((r) => r.method === 'call_tool'), 'the request to arrive');
      const killedAt = Date.now();
      await browser.stop();
      const failed = await server.waitFor((m) => m.id === id, 5000);
      const took = Date.now() - killedAt;
      assert.ok(took < 1000, `failed after ${took} ms`);
      assert.equal(failed.result.isError, true);
      assert.match(textOf(failed), /connection lost while waiting for response to call_tool/);
      if (round === 1) browser = await startFakeBrowser(stalls);
    }
    const started = await server.callTool('call_tool', { name: 'after_death' }, {}, 30000);
    assert.equal(textOf(started), 'started by the launcher');
    const log = home.readLog();
    assert.match(log, /\[Launcher\] Electron started successfully/);
    assert.equal(log.match(/\[UDS\] Connected to Electron successfully/g).length, 3);
  }, { server: false });
});

test('an application that accepts and never answers: the time limit holds, cancellation overtakes it, later requests are served', async () => {
  await withFakeBrowser({}, async ({ home, browser, server }) => {
    // Cancelled by the client: answered at once, not at the limit.
    server.send(callTool('cancelled', 'call_tool', { name: 'never' }));
    await waitUntil(() => browser.requests().length === 1, 'the request to arrive', 10000);
    const cancelledAt = Date.now();
    server.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 'cancelled' } });
    const cancelled = await server.waitFor((m) => m.id === 'cancelled', 5000);
    assert.ok(Date.now() - cancelledAt < 1000);
    assert.match(JSON.stringify(cancelled), /context canceled/);

    // Left alone: get_tool_info waits out its 30-second limit; the requests
    // queued behind it are served once it gave up.
    const started = Date.now();
    server.send(callTool('stalled', 'get_tool_info', { name: 'user_tool' }));
    server.send({ jsonrpc: '2.0', id: 'queued-ping', method: 'ping' });
    server.send(callTool('queued-syntax', 'get_tool_script_syntax', {}));
    const stalled = await server.waitFor((m) => m.id === 'stalled', 40000);
    const took = Date.now() - started;
    assert.ok(took >= 29500 && took < 35000, `limit held for ${took} ms`);
    assert.match(textOf(stalled), /timeout waiting for response to get_tool_info/);
    assert.deepEqual((await server.waitFor((m) => m.id === 'queued-ping')).result, {});
    assert.match(textOf(await server.waitFor((m) => m.id === 'queued-syntax')), /Syntax/);
    // The connection is still the first one.
    assert.equal(home.readLog().match(/\[UDS\] Connected to Electron successfully/g).length, 1);
  });
});

test('broken messages from the application are logged and dropped; a frame that cannot be opened is a clean reconnection', async () => {
  const answer = { content: [{ type: 'text', text: 'the real answer' }] };
  const script = {
    methods: {
      call_tool: [
        {
          result: answer,
          beforeReply: true,
          send: [
            { jsonrpc: '2.0', id: 'one', result: { content: [{ type: 'text', text: 'string id' }] } },
            { jsonrpc: '2.0', id: null, result: {} },
            { jsonrpc: '2.0', id: { nested: 1 }, result: {} },
            { jsonrpc: '2.0', id: 1e300, result: {} },
            { jsonrpc: '2.0', id: 987654, result: {} },
            { jsonrpc: '2.0', id: 1, error: 'not an object' },
            [1, 2, 3],
            'a string',
            { jsonrpc: '2.0', method: 'tasks.completed', params: 'not an object' },
            { jsonrpc: '2.0', method: 'tasks.completed', params: { status: 'completed' } },
          ],
        },
        { garbage: true },
        { result: answer, times: 3 },
      ],
    },
  };
  await withFakeBrowser(script, async ({ home, server }) => {
    assert.equal(textOf(await server.callTool('call_tool', { name: 'a' })), 'the real answer');

    // A frame that cannot be opened breaks the connection: the call fails at
    // once, and the next call reconnects.
    const garbled = await server.callTool('call_tool', { name: 'b' }, {}, 5000);
    assert.match(textOf(garbled), /connection lost while waiting for response to call_tool/);
    assert.match(home.readLog(), /failed to decrypt message/);

    // Three copies of one answer: the first is taken, the others refused.
    assert.equal(textOf(await server.callTool('call_tool', { name: 'c' })), 'the real answer');
    assert.deepEqual((await server.request('ping')).result, {});

    const log = home.readLog();
    assert.match(log, /Invalid response ID type: string/);
    assert.match(log, /Invalid response ID type: null/);
    assert.match(log, /Invalid response ID type: object/);
    assert.match(log, /No pending request found for ID: 1e\+300/);
    assert.match(log, /No pending request found for ID: 987654/);
    assert.match(log, /Failed to parse message: json: cannot unmarshal array into an object/);
    assert.match(log, /Failed to parse response: /);
    assert.match(log, /Invalid notification params/);
    assert.match(log, /Missing task ID in notification/);
    assert.equal(log.match(/\[UDS\] Connected to Electron successfully/g).length, 2, 'one reconnection, after the garbage');
  });
});

test('a frame above the length bound or cut short breaks the connection cleanly; the next call reconnects', async () => {
  await withFakeBrowser(null, async ({ home, startServer, defer }) => {
    let round = 0;
    const browser = await startHandBrowser(home, (request, reply) => {
      round++;
      if (round === 1) {
        reply.raw(Buffer.from([0x10, 0x00, 0x00, 0x01])); // 256 MiB + 1
      } else if (round === 2) {
        reply.raw(Buffer.from([0x00, 0x00, 0x01, 0x00, 0x41, 0x42, 0x43]));
        reply.end();
      } else {
        reply.sealed({ jsonrpc: '2.0', id: request.id, result: { name: 'user_tool', description: 'after the faults' } });
      }
    });
    defer(() => browser.stop());
    const server = startServer();
    await server.initialize();
    for (const expected of [/exceeds the limit of 268435456 bytes/, /unexpected EOF/]) {
      const before = Date.now();
      const failed = await server.callTool('get_tool_info', { name: 'user_tool' }, {}, 5000);
      assert.ok(Date.now() - before < 1000);
      assert.match(textOf(failed), /connection lost while waiting for response to get_tool_info/);
      assert.match(home.readLog(), expected);
    }
    const served = await server.callTool('get_tool_info', { name: 'user_tool' }, {}, 5000);
    assert.match(textOf(served), /after the faults/);
    assert.equal(browser.state.connections, 3);
    assert.equal(browser.state.requests.length, 3);
    assert.deepEqual(await server.close(), { code: 0, signal: null });
  }, { server: false });
});

// ---- The client's faults --------------------------------------------------

test('numbers beyond the range of a double: passed on as written, refused by name where an integer is due, never the end of the session', async () => {
  await withFakeBrowser({ methods: { call_tool: [{ result: { content: [{ type: 'text', text: 'big' }] } }] } }, async ({ browser, server }) => {
    server.sendRaw('{"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":"call_tool","arguments":{"name":"t","params":{"n":2e308,"m":[-1e999]}}}}\n');
    assert.equal(textOf(await server.waitFor((m) => m.id === 'big')), 'big');
    server.sendRaw('{"jsonrpc":"2.0","id":"depth","method":"tools/call","params":{"name":"get_page_context","arguments":{"maxDepth":1e400}}}\n');
    const refused = await server.waitFor((m) => m.id === 'depth');
    assert.match(refused.error.message, /maxDepth/);
    server.sendRaw('{"jsonrpc":"2.0","id":1e999,"method":"ping"}\n');
    const raw = await server.waitFor((m, text) => text.includes('"id":1e999'));
    assert.deepEqual(raw.result, {});
    assert.deepEqual((await server.request('ping')).result, {});
    const forwarded = browser.requests().find((r) => r.method === 'call_tool').params.params;
    assert.deepEqual(forwarded, { n: Infinity, m: [-Infinity] }, 'the numbers arrived as numbers, not null');
  });
});

test('JSON nested 10,000 deep is served; deeper input ends the connection with status 0', async () => {
  await withFakeBrowser({ methods: { call_tool: [{ result: { content: [{ type: 'text', text: 'deep' }] } }] } }, async ({ home, browser }) => {
    // The request itself is 4 levels; the array inside its params 9,996 more.
    const depthOf = (v) => {
      let depth = 0;
      for (; Array.isArray(v); v = v[0]) depth++;
      return depth;
    };
    const atLimit = line({ jsonrpc: '2.0', id: 'deep', method: 'tools/call', params: { name: 'call_tool', arguments: { name: 'deep', params: { a: [] } } } })
      .replace('"a":[]', `"a":${'['.repeat(9996)}${']'.repeat(9996)}`);
    const pingDeep = `{"jsonrpc":"2.0","id":"deep-ping","method":"ping","params":{"a":${'['.repeat(9998)}${']'.repeat(9998)}}}\n`;
    const tooDeep = `{"jsonrpc":"2.0","id":"too-deep","method":"ping","params":{"a":${'['.repeat(9999)}${']'.repeat(9999)}}}\n`;
    const afterwards = line({ jsonrpc: '2.0', id: 'never', method: 'ping' });
    const run = await runRaw(home, line(init) + atLimit + pingDeep + tooDeep + afterwards);
    assert.deepEqual([run.code, run.signal], [0, null]);
    assert.deepEqual(run.lines.map((m) => m.id), ['init', 'deep', 'deep-ping']);
    assert.equal(run.lines[1].result?.content[0].text, 'deep', JSON.stringify(run.lines[1]).slice(0, 400));
    const forwarded = browser.requests().find((r) => r.method === 'call_tool').params.params.a;
    assert.equal(depthOf(forwarded), 9996);

    // A million levels: refused without exhausting any stack.
    const million = await runRaw(home, line(init) + '['.repeat(1_000_000));
    assert.deepEqual([million.code, million.signal, million.lines.length], [0, null, 1]);
  }, { server: false });
});

test('a 100 MB request is forwarded whole and answered', async () => {
  await withFakeBrowser({ methods: { call_tool: [{ result: { content: [{ type: 'text', text: 'received' }] } }] } }, async ({ home, browser }) => {
    const big = 'x'.repeat(100 * 1024 * 1024);
    const request = line(callTool('big', 'call_tool', { name: 'big_tool', params: { big } }));
    assert.ok(request.length > 100 * 1024 * 1024);
    const run = await runRaw(home, line(init) + request + line({ jsonrpc: '2.0', id: 'after', method: 'ping' }));
    assert.deepEqual([run.code, run.signal], [0, null]);
    assert.deepEqual(run.lines.map((m) => m.id), ['init', 'big', 'after']);
    assert.equal(run.lines[1].result.content[0].text, 'received');
    assert.equal(browser.requests()[0].params.params.big.length, big.length);
  }, { server: false });
});

test('invalid UTF-8 on standard input is answered with valid UTF-8', async () => {
  await withFakeBrowser(null, async ({ home }) => {
    const bad = (text) => Buffer.from(text.replace(/@/g, '\u0000'), 'latin1').map((b) => (b === 0 ? 0xff : b));
    const input = Buffer.concat([
      Buffer.from(line(init)),
      bad('{"jsonrpc":"2.0","id":1,"method":"no/such@method"}\n'),
      bad('{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"tool@\xc3\x28"}}\n'),
      bad('{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"call_tool","arguments":{"name":"x:@"}}}\n'),
      bad('{"jsonrpc":"2.0","id":"@id","method":"ping"}\n'),
      bad('{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"get_tool_script_syntax","arguments":{"@":1}}}\n'),
    ]);
    const run = await runRaw(home, input);
    assert.deepEqual([run.code, run.signal], [0, null]);
    assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(run.out));
    assert.deepEqual(run.lines.map((m) => m.id), ['init', 1, 2, 3, '\ufffdid', 5]);
    assert.equal(run.lines[1].error.code, -32601);
    assert.match(run.lines[1].error.message, /^JSON RPC method not found: "no\/such.+method"$/);
  }, { server: false });
});

test('a batch with duplicate ids ends the connection after earlier requests are answered', async () => {
  await withFakeBrowser(null, async ({ home }) => {
    const run = await runRaw(
      home,
      line(init) +
        line([{ jsonrpc: '2.0', id: 'a', method: 'ping' }, { jsonrpc: '2.0', id: 'b', method: 'ping' }]) +
        line([{ jsonrpc: '2.0', id: 7, method: 'ping' }, { jsonrpc: '2.0', method: 'notifications/initialized' }, { jsonrpc: '2.0', id: 7, method: 'tools/list' }]) +
        line({ jsonrpc: '2.0', id: 'never', method: 'ping' }),
    );
    assert.deepEqual([run.code, run.signal], [0, null]);
    assert.equal(run.lines.length, 2);
    assert.deepEqual(run.lines[1].map((m) => m.id), ['a', 'b']);
  }, { server: false });
});

test('standard input closing while a call waits: the call is still answered, then status 0', async () => {
  await withFakeBrowser(null, async ({ home, startFakeBrowser, startServer }) => {
    let browser = await startFakeBrowser({ methods: { call_tool: [{ delayMs: 1500, result: { content: [{ type: 'text', text: 'late but whole' }] } }] } });
    const answered = await runRaw(home, line(init) + line(callTool('waiting', 'call_tool', { name: 'slow' })));
    assert.deepEqual([answered.code, answered.signal], [0, null]);
    assert.equal(answered.lines[1].result.content[0].text, 'late but whole');
    await browser.stop();

    // The application dies after the input closed: the call fails at once.
    browser = await startFakeBrowser({ methods: { call_tool: [{ noReply: true }] } });
    const server = startServer();
    await server.initialize();
    server.send(callTool('orphan', 'call_tool', { name: 'never' }));
    await waitUntil(() => browser.requests().length === 1, 'the request to arrive', 10000);
    server.child.stdin.end();
    await sleep(200);
    await browser.stop();
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    assert.match(textOf(await server.waitFor((m) => m.id === 'orphan')), /connection lost while waiting for response to call_tool/);
  }, { server: false });
});

test('the client closing standard output during a call and a task announcement: status 0, no signal', async () => {
  const script = {
    methods: { call_tool: [{ delayMs: 500, result: { status: 'running', taskId: 't-gone' }, notify: [{ id: 't-gone', status: 'completed', output: {} }] }] },
  };
  await withFakeBrowser(script, async ({ server }) => {
    server.send(callTool('gone', 'call_tool', { name: 'task' }, { _meta: { progressToken: 1 } }));
    server.child.stdout.destroy();
    await sleep(1000);
    server.send({ jsonrpc: '2.0', id: 'after', method: 'ping' });
    server.child.stdin.end();
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  });
});

// ---- Long runs ----------------------------------------------------------

test('10,000 requests in a row with resident memory flat', async () => {
  await withFakeBrowser({ methods: { call_tool: [{ result: { content: [{ type: 'text', text: 'ok' }] } }] } }, async ({ browser, server }) => {
    const total = 10000, step = 500;
    const samples = [];
    for (let sent = 0; sent < total; sent += step) {
      let text = '';
      for (let i = sent; i < sent + step; i++) {
        text += i % 2 ? line(callTool(i, 'call_tool', { name: 'tool', params: { i } })) : line({ jsonrpc: '2.0', id: i, method: 'tools/list' });
      }
      server.sendRaw(text);
      const answers = await collect(server, step, 60000);
      for (const [k, m] of answers.entries()) {
        assert.equal(m.id, sent + k);
        if (m.id % 2) assert.equal(m.result.content[0].text, 'ok');
      }
      samples.push(residentKiB(server.child.pid));
    }
    // The first thousand requests warm allocator caches up; after them the
    // size stays put.
    const warm = samples[1], last = samples.at(-1);
    const growth = last - warm;
    console.log(`resident KiB after 1000: ${warm}, after 10000: ${last}, growth ${growth}`);
    // Under the sanitizers the tools' own bookkeeping (freed memory held in
    // quarantine, shadow memory) grows with the work; their leak checks stand
    // in for this bound there.
    if (!process.env.PAGEWRIGHT_SANITIZED) {
      assert.ok(growth < 1024, `resident memory grew by ${growth} KiB: ${samples.join(' ')}`);
    }
    assert.equal(browser.requests().length, total / 2);
  });
});

test('1,000 task completions racing the answers that name them are each announced exactly once', async () => {
  const count = 1000;
  const replies = [];
  for (let i = 0; i < count; i++) {
    replies.push({
      result: { status: 'running', taskId: `task-${i}` },
      notify: [{ id: `task-${i}`, status: i % 3 ? 'completed' : 'failed', error: i % 3 ? '' : `e${i}`, output: {} }],
      beforeReply: i % 2 === 0,
      ...(i % 50 === 7 ? { delayMs: 5 } : {}),
    });
  }
  await withFakeBrowser({ methods: { call_tool: replies } }, async ({ server }) => {
    let text = '';
    for (let i = 0; i < count; i++) text += line(callTool(`c${i}`, 'call_tool', { name: 'task_tool' }, { _meta: { progressToken: i } }));
    server.sendRaw(text);
    const messages = await collect(server, 2 * count, 120000);
    const progress = messages.filter((m) => m.method === 'notifications/progress');
    const answers = messages.filter((m) => m.id !== undefined);
    assert.equal(answers.length, count);
    assert.equal(progress.length, count);
    const tokens = progress.map((m) => m.params.progressToken).sort((a, b) => a - b);
    assert.deepEqual(tokens, [...Array(count).keys()]);
    // Each token got the outcome of its own task (the fake serves replies in
    // the order the calls arrive, one call at a time).
    for (const m of progress) {
      const i = m.params.progressToken;
      assert.equal(m.params.message, i % 3 ? 'Task completed' : `Task failed: e${i}`);
    }
    assert.deepEqual((await server.request('ping')).result, {});
    await sleep(200);
    assert.equal(server.lines.filter((l) => l.includes('notifications/progress')).length, 0, 'nothing announced twice');
  });
});
