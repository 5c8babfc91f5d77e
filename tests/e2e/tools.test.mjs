// The eleven tools against the fake browser application on the real socket.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withFakeBrowser } from './support/server.mjs';
import { textOf } from './support/result-text.mjs';

const paramsOf = (browser, method) => browser.requests().filter((r) => r.method === method).map((r) => r.params);

test('call_tool: a finished call returns content, a task is announced once with its progress token', async () => {
  const script = {
    methods: {
      call_tool: [
        { result: { content: [{ type: 'text', text: 'done' }], taskId: 'ignored' } },
        { result: { status: 'running', taskId: 't-1' }, notify: [{ id: 't-1', status: 'completed', output: {} }], delayMs: 0 },
        { result: { status: 'running', taskId: 't-2' }, notify: [{ id: 't-2', status: 'failed', error: 'boom' }], beforeReply: true },
      ],
    },
  };
  await withFakeBrowser(script, async ({ server, browser }) => {
    const finished = await server.callTool('call_tool', { name: 'srv:my_tool', params: { a: 1 } });
    assert.deepEqual(finished.result, { content: [{ type: 'text', text: 'done' }] });

    const task = await server.callTool('call_tool', { name: 'my_tool' }, { _meta: { progressToken: 42 } });
    assert.equal(textOf(task), 'Task running asynchronously (taskId: "t-1"). Call get_call_tool_result with taskId="t-1" to poll for the result.\n{"status":"running","taskId":"t-1"}');
    const progress = await server.waitFor((m) => m.method === 'notifications/progress');
    assert.deepEqual(progress.params, { message: 'Task completed', progress: 100, progressToken: 42, total: 100 });

    // The completion overtakes the answer that names the task: still announced.
    await server.callTool('call_tool', { name: 'my_tool' }, { _meta: { progressToken: 'tok' } });
    const failed = await server.waitFor((m) => m.method === 'notifications/progress');
    assert.deepEqual(failed.params, { message: 'Task failed: boom', progress: 100, progressToken: 'tok', total: 100 });
    await server.request('ping');
    assert.equal(server.lines.filter((l) => l.includes('notifications/progress')).length, 0, 'each task announced once');

    const sent = paramsOf(browser, 'call_tool');
    assert.equal(sent[0].name, 'my_tool');
    assert.deepEqual(sent[0].params, { a: 1 });
    assert.deepEqual(sent[1].params, {});
    assert.match(sent[0].id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(Object.keys(sent[0]).sort(), ['id', 'name', 'params', 'profileId']);
  });
});

test('call_tool refusals and built-in names', async () => {
  await withFakeBrowser({}, async ({ server, browser }) => {
    const cases = [
      [{}, '{"error": "name is required"}'],
      [{ name: 'batch_call_tools' }, '{"error": "batch_call_tools cannot be called from call_tool"}'],
      [{ name: 'x:call_tool' }, '{"error": "call_tool cannot be called from call_tool"}'],
      [{ name: 'eval_tool_script', params: { type: 'JavaScript' } }, '{"error": "type must be \\"javascript\\" or \\"puppeteer\\""}'],
    ];
    for (const [args, text] of cases) {
      const r = await server.callTool('call_tool', args);
      assert.equal(textOf(r), text);
      assert.equal(r.result.isError, true);
    }
    const syntax = await server.callTool('call_tool', { name: 'srv:get_tool_script_syntax' });
    assert.match(textOf(syntax), /^# Tessaly Tool Syntax/);
    assert.equal(browser.requests().length, 0);
  });
});

test('get_tool_info answers built-in names from its table and forwards the others', async () => {
  const script = { methods: { get_tool_info: [{ result: { name: 'Call_Tool', description: 'user tool', type: 'javascript', status: 'active', extra: 1 } }, { result: null }] } };
  await withFakeBrowser(script, async ({ server, browser }) => {
    const builtin = await server.callTool('get_tool_info', { name: 'uninstall_tool' });
    assert.equal(textOf(builtin), '{"name":"uninstall_tool","description":"Uninstall a tool by name.","type":"builtin","status":"active","inputSchema":{"properties":{"name":{"description":"Tool name.","type":"string"}},"required":["name"],"type":"object"}}');
    assert.equal(browser.requests().length, 0);
    const forwarded = await server.callTool('get_tool_info', { Name: 'Call_Tool' });
    assert.equal(textOf(forwarded), '{"name":"Call_Tool","description":"user tool","type":"javascript","status":"active"}');
    assert.deepEqual(paramsOf(browser, 'get_tool_info'), [{ name: 'Call_Tool', profileId: 'default' }]);
    assert.equal(textOf(await server.callTool('get_tool_info', { name: 'x' })), '{"name":"","description":"","type":"","status":""}');
  });
});

test('list_more_tools forwards the ordering and keeps name and description', async () => {
  const script = {
    methods: {
      list_more_tools: [
        { result: { scripts: [{ name: 'b', description: 'B <tool>', type: 'javascript', inputSchema: {} }], nextCursor: 'c2' } },
        { result: { scripts: [], nextCursor: '' } },
        { result: { nextCursor: 5 } },
      ],
    },
  };
  await withFakeBrowser(script, async ({ server, browser }) => {
    assert.equal(textOf(await server.callTool('list_more_tools', { query: 'x' })), '{"scripts":[{"name":"b","description":"B \\u003ctool\\u003e"}],"nextCursor":"c2"}');
    assert.equal(textOf(await server.callTool('list_more_tools')), '{"scripts":null}');
    const bad = await server.callTool('list_more_tools');
    assert.match(textOf(bad), /^\{"error": "invalid list_more_tools response: /);
    const sent = paramsOf(browser, 'list_more_tools');
    assert.deepEqual(sent[0], { desc: true, profileId: 'default', query: 'x', sortBy: 'createdAt' });
    assert.deepEqual(sent[1], { desc: true, profileId: 'default', sortBy: 'createdAt' });
  });
});

test('install_tool tells the client the list changed; uninstall never takes a server tool away', async () => {
  const script = {
    methods: {
      install_tool: [{ result: { scriptName: 'demo', status: 'active' } }, { error: { code: -32000, message: 'bad "metadata"' } }],
      uninstall_tool: [{ result: { ok: true } }],
    },
  };
  await withFakeBrowser(script, async ({ server, browser }) => {
    const installed = await server.callTool('install_tool', { content: 'export const metadata = {}', settings: {} });
    assert.equal(textOf(installed), `{"success":false,"message":"Tool 'demo' installed successfully and is ready to run.","scriptName":"demo","status":"active"}`);
    await server.waitFor((m) => m.method === 'notifications/tools/list_changed');
    assert.deepEqual(paramsOf(browser, 'install_tool')[0], { content: 'export const metadata = {}', profileId: 'default', settings: {} });

    // A browser application's message with quotes stays inside valid JSON.
    const refused = await server.callTool('install_tool', { content: 'x' });
    assert.deepEqual(JSON.parse(textOf(refused)), { error: 'failed to install tool: JSON-RPC error: bad "metadata" (code -32000)' });
    assert.equal(refused.result.isError, true);

    const removed = await server.callTool('uninstall_tool', { name: 'call_tool' });
    assert.equal(textOf(removed), `{"success": true, "message": "Tool 'call_tool' uninstalled successfully"}`);
    await server.waitFor((m) => m.method === 'notifications/tools/list_changed');
    const { result } = await server.request('tools/list');
    assert.ok(result.tools.some((t) => t.name === 'call_tool'));
    assert.equal(server.lines.filter((l) => l.includes('list_changed')).length, 0, 'exactly one notification per change');
  });
});

test('batch_call_tools: an installed tool, a built-in record and an unknown name', async () => {
  const script = { methods: { call_tool: [{ result: { content: [{ type: 'text', text: 'raw' }], taskId: 't' } }] } };
  await withFakeBrowser(script, async ({ server, browser }) => {
    const r = await server.callTool('batch_call_tools', {
      tools: [
        { name: 'call_tool', arguments: { name: 'my_tool', params: [1] } },
        { name: 'get_tool_info', arguments: { name: 'list_more_tools' } },
        { name: 'my_tool' },
      ],
    });
    const summary = JSON.parse(textOf(r));
    assert.equal(r.result.isError, undefined);
    assert.deepEqual(Object.keys(summary), ['failureCount', 'results', 'successCount', 'totalCount']);
    assert.deepEqual([summary.totalCount, summary.successCount, summary.failureCount], [3, 2, 1]);
    assert.deepEqual(summary.results[0], { index: 0, success: true, result: { content: [{ type: 'text', text: 'raw' }], taskId: 't' } });
    assert.equal(summary.results[1].result.type, 'builtin');
    assert.deepEqual(Object.keys(summary.results[1].result), ['name', 'description', 'type', 'status', 'inputSchema']);
    assert.deepEqual(summary.results[2], { index: 2, success: false, error: 'unknown tool: my_tool' });
    assert.equal(paramsOf(browser, 'call_tool')[0].params, undefined, 'params that are not an object are left out');
    assert.equal(textOf(await server.callTool('batch_call_tools', { tools: [] })), '{"error": "tools is required and must not be empty"}');
  });
});

test('eval_tool_script checks its arguments and converts script output', async () => {
  const image = Buffer.from('a picture of twenty bytes').toString('base64');
  const wrapped = image.slice(0, 8) + '\r\n' + image.slice(8);
  const script = {
    methods: {
      eval_tool_script: [
        { result: { content: [{ type: 'image', data: wrapped, mimeType: 'image/png' }, { type: 'image', data: 'abc', mimeType: 'image/png' }, { type: 'Text', text: 'x' }, { type: 'text', text: '' }], isError: true } },
        { result: 'just text' },
      ],
    },
  };
  await withFakeBrowser(script, async ({ server, browser }) => {
    const cases = [
      [{ type: 'JavaScript', content: '' }, '{"error": "type must be \\"javascript\\" or \\"puppeteer\\""}'],
      [{ type: 'puppeteer', content: '' }, '{"error": "content is required"}'],
    ];
    for (const [args, text] of cases) assert.equal(textOf(await server.callTool('eval_tool_script', args)), text);
    assert.equal(browser.requests().length, 0);

    const converted = await server.callTool('eval_tool_script', { type: 'javascript', content: 'code', params: {} });
    // The script's isError true marks the result; its content is converted as ever, an
    // empty text item with its text, as the client's schema asks.
    assert.deepEqual(converted.result, { content: [{ type: 'image', mimeType: 'image/png', data: image }, { type: 'text', text: '' }], isError: true });
    assert.equal(textOf(await server.callTool('eval_tool_script', { type: 'javascript', content: 'code' })), '"just text"');
    const sent = paramsOf(browser, 'eval_tool_script');
    assert.deepEqual(sent[0], { content: 'code', params: {}, profileId: 'default', type: 'javascript' });
    assert.equal('params' in sent[1], false);
  });
});

test('get_page_context sends only the choices made and returns the answer as text', async () => {
  const script = { methods: { get_page_context: [{ result: { title: '<b>&' } }] } };
  await withFakeBrowser(script, async ({ server, browser }) => {
    assert.equal(textOf(await server.callTool('get_page_context', { url: '', categories: [], maxDepth: 0, force: false })), '{"title":"\\u003cb\\u003e\\u0026"}');
    await server.callTool('get_page_context', { url: null, maxDepth: null });
    await server.callTool('get_page_context', { url: 'https://a.example/', categories: ['links', 'links', 'nope'] });
    assert.deepEqual(paramsOf(browser, 'get_page_context'), [
      { force: false, maxDepth: 0, profileId: 'default' },
      { profileId: 'default' },
      { categories: ['links', 'links', 'nope'], profileId: 'default', url: 'https://a.example/' },
    ]);
  });
});

test('get_call_tool_result and cancel_tool_call', async () => {
  const script = {
    methods: {
      get_call_tool_result: [{ result: { status: 'completed', output: { content: [{ type: 'text', text: 'out' }] } } }, { result: { status: 'running' } }],
      cancel_tool_call: [{ result: { success: true } }, { result: null }],
    },
  };
  await withFakeBrowser(script, async ({ server, browser }) => {
    assert.deepEqual((await server.callTool('get_call_tool_result', { taskId: 't' })).result, { content: [{ type: 'text', text: 'out' }] });
    assert.equal(textOf(await server.callTool('get_call_tool_result', { taskId: 't' })), '{"status":"running"}');
    assert.equal(textOf(await server.callTool('cancel_tool_call', { taskId: 't' })), '{"success":true,"message":""}');
    assert.equal(textOf(await server.callTool('cancel_tool_call', { taskId: 't' })), '{"success":false,"message":""}');
    assert.equal(textOf(await server.callTool('cancel_tool_call', {})), '{"error": "taskId is required"}');
    assert.deepEqual(paramsOf(browser, 'cancel_tool_call')[0], { taskId: 't' });
  });
});
