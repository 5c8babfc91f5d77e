// pagewright end to end with the stand-in browser application: an MCP client
// starts the server with a fresh data folder, and the server starts the stand-in
// by itself when the first tool needs it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ProgressNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import { freshHome } from './support/home.mjs';
import { waitUntil } from './support/poll.mjs';
import { textOf } from './support/result-text.mjs';
import { toolModule } from '../../browser-standin/test/support/tools.mjs';

const home = freshHome({ stockClient: true });
const progress = [];
let client;

async function tool(name, args, meta) {
  return client.callTool({ name, arguments: args, ...(meta ? { _meta: meta } : {}) }, undefined, { timeout: 120_000 });
}


// "Task running asynchronously (...)\n{json}": the task id from the JSON line.
function taskIdOf(result) {
  const text = textOf(result);
  assert.match(text, /^Task running asynchronously \(taskId: ".+"\)\. Call get_call_tool_result with taskId=".+" to poll for the result\.\n/);
  return JSON.parse(text.slice(text.indexOf('\n') + 1)).taskId;
}

before(async () => {
  assert.ok(fs.existsSync(home.binary), `${home.binary} must be built first`);
  client = new Client({ name: 'pagewright-e2e', version: '1.0.0' });
  // Task completions arrive long after their call_tool answer, when the SDK has
  // already forgotten the request's token; the test keeps them itself.
  client.setNotificationHandler(ProgressNotificationSchema, (notification) => {
    progress.push(notification.params);
  });
  await client.connect(new StdioClientTransport({ command: home.binary, args: [], env: home.env, stderr: 'ignore' }));
});

after(async () => {
  await client?.close();
  await home.stopStandIn(5_000);
  home.cleanup();
});

test('a javascript tool is installed, found and called with parameters', async () => {
  const installed = await tool('install_tool', {
    content: toolModule(
      { name: 'greet_city', type: 'javascript', description: 'Greets a city by name', inputSchema: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] } },
      'return { content: [{ type: "text", text: `Hello, ${params.city}!` }] };',
    ),
  });
  assert.notEqual(installed.isError, true, textOf(installed));
  const answer = JSON.parse(textOf(installed));
  assert.equal(answer.scriptName, 'greet_city');
  assert.equal(answer.status, 'active');
  assert.equal(answer.message, "Tool 'greet_city' installed successfully and is ready to run.");
  assert.ok(fs.existsSync(path.join(home.dataFolder, 'Profiles', 'default', 'Scripts', 'greet_city.mjs')));

  const listed = JSON.parse(textOf(await tool('list_more_tools', { query: 'GREET' })));
  assert.deepEqual(listed.scripts, [{ name: 'greet_city', description: 'Greets a city by name' }]);

  const called = await tool('call_tool', { name: 'greet_city', params: { city: 'Zoë' } });
  assert.notEqual(called.isError, true, textOf(called));
  assert.deepEqual(called.content, [{ type: 'text', text: 'Hello, Zoë!' }]);
});

test('a slow tool runs on as a task and its completion arrives as progress', async () => {
  await tool('install_tool', {
    content: toolModule({ name: 'slow_report', type: 'javascript', description: 'A slow report', defaultTimeout: 120000 },
      'await new Promise((r) => setTimeout(r, 1000)); return `report for ${params.day}`;'),
  });
  const started = await tool('call_tool', { name: 'slow_report', params: { day: 'monday' } }, { progressToken: 'slow-1' });
  const taskId = taskIdOf(started);
  const done = await waitUntil(() => progress.find((p) => p.progressToken === 'slow-1'), 'the progress notification', 30_000);
  assert.deepEqual(done, { message: 'Task completed', progress: 100, progressToken: 'slow-1', total: 100 });
  const polled = await tool('get_call_tool_result', { taskId });
  assert.deepEqual(polled.content, [{ type: 'text', text: 'report for monday' }]);
});

test('a running task is cancelled', async () => {
  await tool('install_tool', {
    content: toolModule({ name: 'endless', type: 'javascript', description: 'Never ends', defaultTimeout: 120000 },
      'await new Promise(() => setInterval(() => {}, 1000));'),
  });
  const taskId = taskIdOf(await tool('call_tool', { name: 'endless' }, { progressToken: 7 }));
  const cancelled = JSON.parse(textOf(await tool('cancel_tool_call', { taskId })));
  assert.deepEqual(cancelled, { success: true, message: `task ${taskId} cancelled` });
  const polled = JSON.parse(textOf(await tool('get_call_tool_result', { taskId })));
  assert.equal(polled.status, 'cancelled');
  const notice = await waitUntil(() => progress.find((p) => p.progressToken === 7), 'the cancellation notice', 30_000);
  assert.match(notice.message, /^Task failed: cancelled/);
});

test('a tool that throws, runs past its timeout, answers too much or reaches out, and bad metadata give clear errors', async () => {
  const cases = [
    ['thrower', {}, 'throw new TypeError("city is required");', /tool thrower failed: TypeError: city is required/],
    ['sleeper', { defaultTimeout: 500 }, 'await new Promise((r) => setTimeout(r, 30000));', /tool sleeper timed out after 500 ms/],
    ['restarter', { defaultTimeout: 500 }, 'try { process.send({ kind: "started" }); } catch {}\nawait new Promise(() => {});', /tool restarter timed out after 500 ms/],
    ['big_answer', { maxMemoryMB: 2048 }, 'return "x".repeat(300_000_000);', /tool big_answer failed: the answer of main is too large: 300000039 bytes of JSON, the limit is 67108864/],
    ['raw_http', {}, 'await import("_http_client");', /module \\?"_http_client\\?" is not available to tools/],
  ];
  for (const [name, extra, body, message] of cases) {
    const installed = await tool('install_tool', { content: toolModule({ name, type: 'javascript', description: name, ...extra }, body) });
    assert.notEqual(installed.isError, true, textOf(installed));
    const result = await tool('call_tool', { name });
    assert.equal(result.isError, true, name);
    assert.match(textOf(result), message);
  }
  const bad = await tool('install_tool', { content: toolModule({ name: 'Bad-Name', type: 'javascript' }, 'return 1;') });
  assert.equal(bad.isError, true);
  assert.match(textOf(bad), /failed to install tool: .*metadata\.name must match .*metadata\.description must be a non-empty string/);
  assert.doesNotMatch(textOf(await tool('list_more_tools', {})), /Bad-Name/);
});

test('a 48 MiB argument reaches the tool', async () => {
  const content = toolModule({ name: 'measure', type: 'javascript', description: 'Measures its argument', maxMemoryMB: 1024 }, 'return String(params.blob.length);');
  const installed = await tool('install_tool', { content });
  assert.notEqual(installed.isError, true, textOf(installed));
  const result = await tool('call_tool', { name: 'measure', params: { blob: 'y'.repeat(48 * 1024 * 1024) } });
  assert.equal(textOf(result), String(48 * 1024 * 1024));
});
