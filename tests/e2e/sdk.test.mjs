// The official MCP TypeScript SDK as the client, over stdio.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { withFakeBrowser } from './support/server.mjs';

// The SDK client starts pagewright in `scope`'s home; the scope closes it.
async function connect(scope, options) {
  const client = new Client({ name: 'e2e-sdk', version: '1.0.0' }, options);
  const transport = new StdioClientTransport({ command: scope.home.binary, args: ['--profile=default'], env: scope.home.env, stderr: 'pipe' });
  scope.defer(() => client.close());
  await client.connect(transport);
  // The client runs notification handlers a microtask late but responses at
  // once, so a progress line read in the same chunk as the response after it
  // would lose its callback. Hand each message over in its own turn, as
  // separate reads would.
  const deliver = transport.onmessage;
  transport.onmessage = (message, extra) => setImmediate(() => deliver(message, extra));
  return client;
}

test('the SDK client lists the eleven tools and reads the syntax reference', async () => {
  await withFakeBrowser(null, async (scope) => {
    const client = await connect(scope);
    assert.equal(client.getServerVersion().name, 'tessaly default');
    const { tools } = await client.listTools();
    assert.equal(tools.length, 11);
    const result = await client.callTool({ name: 'get_tool_script_syntax', arguments: {} });
    assert.match(result.content[0].text, /^# Tessaly Tool Syntax/);
    await client.close();
  }, { server: false });
});

test('the SDK client gets task progress through onprogress and hears about an install', async () => {
  const script = {
    methods: {
      // The task finishes so fast that its completion overtakes the answer.
      call_tool: [{ result: { status: 'running', taskId: 'task-9' }, notify: [{ id: 'task-9', status: 'completed', output: {} }], beforeReply: true }],
      install_tool: [{ result: { scriptName: 'demo', status: 'active' } }],
    },
  };
  await withFakeBrowser(script, async (scope) => {
    let listChanged;
    const changed = new Promise((resolve) => (listChanged = resolve));
    const client = await connect(scope, { listChanged: { tools: { onChanged: () => listChanged(), debounceMs: 0 } } });
    const progress = [];
    const result = await client.callTool({ name: 'call_tool', arguments: { name: 'slow_tool' } }, undefined, {
      onprogress: (p) => progress.push(p),
    });
    assert.match(result.content[0].text, /^Task running asynchronously \(taskId: "task-9"\)/);
    assert.deepEqual(progress, [{ message: 'Task completed', progress: 100, total: 100 }]);

    await client.callTool({ name: 'install_tool', arguments: { content: 'export const metadata = {}' } });
    await changed;
    await client.close();
  }, { server: false });
});

test('the SDK client accepts every item: empty texts, empty media types and empty data arrive with all their members', async () => {
  const output = {
    content: [
      { type: 'text', text: '' },
      { type: 'image', data: '', mimeType: 'image/png' },
      { type: 'audio', data: 'AAAA', mimeType: '' },
    ],
  };
  const script = {
    methods: {
      call_tool: [{ result: output }],
      eval_tool_script: [{ result: output }],
      get_call_tool_result: [{ result: { status: 'completed', output } }],
    },
  };
  await withFakeBrowser(script, async (scope) => {
    const client = await connect(scope);
    const expected = [
      { type: 'text', text: '' },
      { type: 'image', mimeType: 'image/png', data: '' },
      { type: 'audio', mimeType: '', data: 'AAAA' },
    ];
    const calls = [
      { name: 'call_tool', arguments: { name: 'empty' } },
      { name: 'eval_tool_script', arguments: { type: 'javascript', content: 'export default 1' } },
      { name: 'get_call_tool_result', arguments: { taskId: 't1' } },
    ];
    for (const call of calls) {
      const result = await client.callTool(call);
      assert.deepEqual(result.content, expected, call.name);
      assert.equal(result.isError, undefined);
    }
    await client.close();
  }, { server: false });
});

test('a polled task that failed or was cancelled is an error result, its text unchanged', async () => {
  const failed = { status: 'failed', error: 'boom', taskId: 't1' };
  const cancelled = { status: 'cancelled', taskId: 't2' };
  const script = {
    methods: { get_call_tool_result: [{ result: failed }, { result: cancelled }, { result: failed }, { result: { status: 'running', taskId: 't3' } }] },
  };
  await withFakeBrowser(script, async (scope) => {
    const client = await connect(scope);
    const first = await client.callTool({ name: 'get_call_tool_result', arguments: { taskId: 't1' } });
    assert.deepEqual(first, { content: [{ type: 'text', text: '{"error":"boom","status":"failed","taskId":"t1"}' }], isError: true });
    const second = await client.callTool({ name: 'get_call_tool_result', arguments: { taskId: 't2' } });
    assert.deepEqual(second, { content: [{ type: 'text', text: '{"status":"cancelled","taskId":"t2"}' }], isError: true });
    // Reached by name through call_tool, the same.
    const byName = await client.callTool({ name: 'call_tool', arguments: { name: 'get_call_tool_result', params: { taskId: 't1' } } });
    assert.equal(byName.isError, true);
    const running = await client.callTool({ name: 'get_call_tool_result', arguments: { taskId: 't3' } });
    assert.equal(running.isError, undefined);
    await client.close();
  }, { server: false });
});
