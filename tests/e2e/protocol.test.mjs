// The protocol as a client sees it, with no browser application present.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withFakeBrowser } from './support/server.mjs';
import { textOf } from './support/result-text.mjs';

const syntaxDoc = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'docs', 'core.md'), 'utf8');

test('initialize negotiates the protocol version and names the server', async () => {
  await withFakeBrowser(null, async ({ server }) => {
    const cases = [
      ['2024-11-05', '2024-11-05'],
      ['2025-03-26', '2025-03-26'],
      ['2025-06-18', '2025-03-26'],
      [undefined, '2025-03-26'],
    ];
    for (const [asked, answered] of cases) {
      const params = asked === undefined ? {} : { protocolVersion: asked };
      const r = await server.request('initialize', params);
      assert.equal(r.result.protocolVersion, answered, `asked ${asked}`);
      assert.deepEqual(r.result.serverInfo, { name: 'tessaly work', version: '1.0.4-beta' });
      assert.deepEqual(Object.keys(r.result), ['capabilities', 'instructions', 'protocolVersion', 'serverInfo']);
    }
    assert.deepEqual((await server.close()), { code: 0, signal: null });
  }, { args: ['--profile=work'], initialize: false });
});


test('before initialize only initialize and ping are served', async () => {
  await withFakeBrowser(null, async ({ server }) => {
    const list = await server.request('tools/list');
    assert.deepEqual(list.error, { code: 0, message: 'method "tools/list" is invalid during session initialization' });
    assert.deepEqual((await server.request('ping')).result, {});
  }, { initialize: false });
});

test('tools/list names the eleven tools in byte order with their schemas', async () => {
  await withFakeBrowser(null, async ({ server }) => {
    const { result } = await server.request('tools/list');
    assert.deepEqual(result.tools.map((t) => t.name), [
      'batch_call_tools', 'call_tool', 'cancel_tool_call', 'eval_tool_script', 'get_call_tool_result',
      'get_page_context', 'get_tool_info', 'get_tool_script_syntax', 'install_tool', 'list_more_tools', 'uninstall_tool',
    ]);
    assert.equal(result.nextCursor, undefined);
    const line = JSON.stringify(result.tools.find((t) => t.name === 'uninstall_tool').inputSchema);
    assert.equal(line, '{"type":"object","required":["name"],"properties":{"name":{"type":"string","description":"Tool name."}},"additionalProperties":{"not":{}}}');
    const syntax = result.tools.find((t) => t.name === 'get_tool_script_syntax');
    assert.equal(JSON.stringify(syntax.inputSchema), '{"type":"object","additionalProperties":{"not":{}}}');
    assert.equal(Buffer.byteLength(syntax.description), 250);
    const list = result.tools.find((t) => t.name === 'list_more_tools');
    assert.match(list.description, /Call the tool to see the full list\.$/);
    assert.deepEqual((await server.request('tools/list', { cursor: 'abc' })).error, { code: -32602, message: 'JSON RPC invalid params' });
  });
});

test('protocol errors: unknown tool, unknown method, refused arguments', async () => {
  await withFakeBrowser(null, async ({ server }) => {
    const cases = [
      [{ method: 'tools/call', params: { name: 'no_such_tool' } }, { code: 0, message: 'JSON RPC invalid params: unknown tool "no_such_tool"' }],
      [{ method: 'foo/bar' }, { code: -32601, message: 'JSON RPC method not found: "foo/bar"' }],
      [{ method: 'tools/call', params: { name: 'get_tool_script_syntax', arguments: { x: 1 } } }, { code: 0, message: 'unmarshaling: json: unknown field "x"' }],
      [{ method: 'tools/call', params: { name: 'get_tool_info', arguments: [] } }, null],
      [{ method: 'tools/call', params: { name: 'batch_call_tools', arguments: { tools: [{ name: 'a', extra: 1 }] } } }, { code: 0, message: 'unmarshaling: json: unknown field "extra"' }],
      [{ method: 'tools/call', params: { name: 'get_page_context', arguments: { maxDepth: 2.5 } } }, null],
    ];
    for (const [call, error] of cases) {
      const r = await server.request(call.method, call.params);
      assert.ok(r.error, JSON.stringify(call));
      if (error) assert.deepEqual(r.error, error);
      else assert.match(r.error.message, /^unmarshaling: /);
    }
    // A missing required value reaches the handler, which answers for itself.
    const r = await server.callTool('uninstall_tool', {});
    assert.equal(textOf(r), '{"error": "name is required"}');
    assert.equal(r.result.isError, true);
  });
});

test('a batch is answered as one array on one line', async () => {
  await withFakeBrowser(null, async ({ server }) => {
    server.send([{ jsonrpc: '2.0', id: 'a', method: 'ping' }, { jsonrpc: '2.0', method: 'notifications/initialized' }, { jsonrpc: '2.0', id: 7, method: 'tools/list' }]);
    const answer = await server.waitFor((m) => Array.isArray(m));
    assert.deepEqual(answer.map((m) => m.id), ['a', 7]);
  });
});

test('input that is not JSON ends the connection after earlier requests are answered', async () => {
  await withFakeBrowser(null, async ({ server }) => {
    server.sendRaw('{"jsonrpc":"2.0","id":1,"method":"ping"}\n{"jsonrpc":"2.0","id":2,"method":"ping"}\nthis is not json\n');
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    assert.deepEqual(server.lines.map((l) => JSON.parse(l).id), [1, 2]);
  }, { initialize: false });
});

test('the syntax reference comes back byte for byte, without any browser application', async () => {
  await withFakeBrowser(null, async ({ server, home }) => {
    for (const args of [undefined, {}, null]) {
      const r = await server.callTool('get_tool_script_syntax', args);
      assert.equal(r.result.isError, undefined);
      assert.equal(textOf(r), syntaxDoc);
    }
    await server.close();
    assert.doesNotMatch(home.readLog(), /\[UDS\]|\[Launcher\]/);
  });
});

test('the log file gets the start-up lines, the first one naming itself', async () => {
  await withFakeBrowser(null, async ({ home, startServer }) => {
    for (let run = 0; run < 2; run++) {
      const server = startServer();
      assert.deepEqual(await server.close(), { code: 0, signal: null });
      assert.equal(server.lines.length, 0);
    }
    const lines = home.readLog().split('\n').filter(Boolean);
    assert.match(lines[0], /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d \[MCP\] Logging to: /);
    assert.ok(lines[0].endsWith(`[MCP] Logging to: ${home.logPath}`));
    assert.equal(lines.filter((l) => l.includes('Logging to:')).length, 2, 'the second start appends');
    for (const line of lines) assert.match(line, /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d /);
  }, { server: false });
});

test('a client that closes standard output ends the server with status 0', async () => {
  await withFakeBrowser(null, async ({ server }) => {
    server.child.stdout.destroy();
    // The next answer cannot be written: the connection ends.
    server.send({ jsonrpc: '2.0', id: 99, method: 'ping' });
    server.send({ jsonrpc: '2.0', id: 100, method: 'ping' });
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  });
});
