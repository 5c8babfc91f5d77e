// The application as the server meets it: started alone, reached over its socket
// by a client that seals and opens frames itself.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';
import { PipeClient, frameOf, keyFor, sealText } from './support/pipe-client.mjs';
import { deviceIdOf, freshHome, startStandin } from './support/standin.mjs';
import { setUpSuite } from './support/suite.mjs';
import { simpleTool, toolModule } from './support/tools.mjs';

const PROFILE = 'default';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function connect(home) {
  return PipeClient.connect(home.socket, keyFor(deviceIdOf(home)));
}

// The processes whose command line names text.
function processesNaming(text) {
  return fs
    .readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(text);
      } catch {
        return false;
      }
    });
}

function logText(home) {
  return fs.readFileSync(path.join(home.appFolder, 'Logs', 'quillet-browser.log'), 'utf8');
}

describe('start-up and the pipe', () => {
  let home;
  let app;
  setUpSuite(async (onEnd) => {
    home = freshHome();
    app = await startStandin(home);
    onEnd(() => app.stop());
  });

  test('the first start creates the settings with a fresh device identifier, the data folder and the log', () => {
    assert.match(deviceIdOf(home), UUID);
    assert.equal(fs.statSync(path.join(home.appFolder, 'Settings.ini')).mode & 0o777, 0o600);
    assert.ok(fs.statSync(path.join(home.appFolder, 'Profiles')).isDirectory());
    assert.equal(fs.statSync(home.socket).mode & 0o077, 0, 'only its user may open the socket');
    assert.match(
      logText(home),
      /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} \[Main\] Quillet Browser stand-in listening on /,
    );
  });

  test('a second instance leaves the first one serving, with the same device identifier', async () => {
    const deviceId = deviceIdOf(home);
    const second = await startStandin(home);
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    assert.equal(deviceIdOf(home), deviceId);
    const client = await connect(home);
    await assert.rejects(client.call('get_page_context', { profileId: PROFILE }), /no page is open in the active tab/);
    client.close();
  });

  test('presence tests, bad frames and unknown methods leave other clients served', async () => {
    const steady = await connect(home);
    for (let i = 0; i < 5; i++) {
      await new Promise((resolve, reject) => {
        const probe = net.connect(home.socket, () => {
          probe.destroy();
          resolve();
        });
        probe.once('error', reject);
      });
    }
    const key = keyFor(deviceIdOf(home));
    const badFrames = [
      frameOf('not sealed at all'),
      frameOf(''),
      frameOf(sealText(keyFor('wrong-device'), '{"jsonrpc":"2.0","id":1,"method":"list_more_tools"}')),
      frameOf(sealText(key, 'not json')),
      frameOf(sealText(key, '[1,2]')),
      frameOf(sealText(key, '{"jsonrpc":"2.0","id":1,"result":{}}')),
    ];
    for (const bytes of badFrames) {
      const rogue = await connect(home);
      rogue.writeRaw(bytes);
      await rogue.closed;
    }
    const response = await steady.request('open_everything', {});
    assert.deepEqual(response.error, { code: -32601, message: 'method not found: open_everything' });
    assert.deepEqual(await steady.call('list_more_tools', { profileId: PROFILE }), { scripts: [] });
    // A notification from the client gets no answer and keeps the connection.
    steady.writeRaw(frameOf(sealText(key, '{"jsonrpc":"2.0","method":"hello"}')));
    assert.equal((await steady.request('list_more_tools', { profileId: '../escape' })).error.code, -32602);
    steady.close();
  });

  test('several clients are served at once', async () => {
    const clients = await Promise.all([1, 2, 3].map(() => connect(home)));
    const answers = await Promise.all(clients.map((client) => client.call('list_more_tools', { profileId: PROFILE })));
    assert.deepEqual(answers, [{ scripts: [] }, { scripts: [] }, { scripts: [] }]);
    for (const client of clients) client.close();
  });
});

describe('tools', () => {
  let home;
  let app;
  let client;
  setUpSuite(async (onEnd) => {
    home = freshHome();
    app = await startStandin(home);
    onEnd(() => app.stop());
    client = await connect(home);
    onEnd(() => client.close());
  });

  const install = (content, settings) =>
    client.call('install_tool', { content, profileId: PROFILE, ...(settings ? { settings } : {}) });
  const call = (name, params = {}) =>
    client.call('call_tool', { id: crypto.randomUUID(), profileId: PROFILE, name, params });
  const text = (output) => output.content.map((item) => item.text).join('');

  test('install, find, describe, call and uninstall a tool', async () => {
    const inputSchema = { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] };
    const content = toolModule(
      { name: 'greet_city', type: 'javascript', description: 'Greets a CITY by name', version: 2, inputSchema },
      'return { content: [{ type: "text", text: `Hello, ${params.city}!` }], structuredContent: { city: params.city }, isError: false };',
    );
    const answer = await install(content);
    assert.deepEqual(answer, { success: true, message: '', scriptName: 'greet_city', status: 'active', inputSchema });
    assert.equal(
      fs.readFileSync(path.join(home.appFolder, 'Profiles', PROFILE, 'Scripts', 'greet_city.mjs'), 'utf8'),
      content,
    );

    const listed = await client.call('list_more_tools', {
      profileId: PROFILE,
      query: 'city',
      sortBy: 'createdAt',
      desc: true,
    });
    assert.deepEqual(
      listed.scripts.map((s) => [s.name, s.description, s.type, s.status, s.version]),
      [['greet_city', 'Greets a CITY by name', 'javascript', 'active', '2']],
    );
    assert.equal(listed.nextCursor, undefined);

    const info = await client.call('get_tool_info', { name: 'greet_city', profileId: PROFILE });
    assert.equal(info.lastRunAt, '');
    assert.deepEqual(info.inputSchema, inputSchema);
    assert.ok(Date.parse(info.createdAt) > 0);

    const output = await call('greet_city', { city: 'Zoë' });
    assert.deepEqual(output, {
      content: [{ type: 'text', text: 'Hello, Zoë!' }],
      structuredContent: { city: 'Zoë' },
      isError: false,
    });
    assert.ok(
      Date.parse((await client.call('get_tool_info', { name: 'greet_city', profileId: PROFILE })).lastRunAt) > 0,
    );

    assert.equal((await client.call('uninstall_tool', { name: 'greet_city', profileId: PROFILE })).success, true);
    await assert.rejects(
      client.call('get_tool_info', { name: 'greet_city', profileId: PROFILE }),
      /tool not found: greet_city/,
    );
    await assert.rejects(client.call('uninstall_tool', { name: 'greet_city', profileId: PROFILE }), /tool not found/);
    await assert.rejects(call('greet_city'), /tool not found/);
  });

  test('modules with bad metadata are refused with the reason, and nothing is stored', async () => {
    const cases = [
      [simpleTool('Bad-Name'), /metadata\.name must match/],
      [
        toolModule({ name: 'no_text', type: 'javascript' }, 'return 1;'),
        /metadata\.description must be a non-empty string/,
      ],
      [simpleTool('wrong_type', { type: 'python' }), /metadata\.type must be "javascript" or "puppeteer"/],
      [
        simpleTool('orphan', { parent: 'missing_parent' }),
        /metadata\.parent names missing_parent, which is not installed/,
      ],
      [
        'export const metadata = { name: "no_main", type: "javascript", description: "d" };',
        /export an async function main/,
      ],
      ['export const metadata = {;', /cannot be loaded: .*SyntaxError: Unexpected token ';' \(line 1, column 26\)/],
      [
        'const a = 1;\n  throw new Error("refusing to load");\nexport const metadata = {};',
        /cannot be loaded: .*refusing to load \(line 2, column 9\)/,
      ],
      [
        'import { nothing } from "@quillet/sandbox";\nexport const metadata = {};',
        /does not provide an export named 'nothing' \(line 1, column 10\)/,
      ],
      ['import net from "node:net";\nexport const metadata = {};', /module "node:net" is not available to tools/],
    ];
    for (const [content, message] of cases) {
      await assert.rejects(
        install(content),
        (err) => err.code === -32602 && message.test(err.message),
        String(message),
      );
    }
    assert.deepEqual(await client.call('list_more_tools', { profileId: PROFILE, query: 'o' }), { scripts: [] });
  });

  test('params are checked against inputSchema with its defaults filled in, settings against settingsSchema at install', async () => {
    const inputSchema = {
      type: 'object',
      properties: {
        query: { type: 'string' },
        limit: { type: 'integer', default: 10 },
        filter: { type: 'object', properties: { tag: { type: 'string' } } },
      },
      required: ['query'],
    };
    await install(
      toolModule(
        { name: 'search_things', type: 'javascript', description: 'Searches', inputSchema },
        'return JSON.stringify(params);',
      ),
    );
    assert.equal(text(await call('search_things', { query: 'q' })), '{"query":"q","limit":10}');
    for (const [params, message] of [
      [{}, /tool search_things refused its params: params\.query is required \(rule "required"\)$/],
      [
        { query: 'q', limit: 'x', filter: { tag: 3 } },
        /params\.limit must be integer \(rule "type"\); params\.filter\.tag must be string \(rule "type"\)$/,
      ],
    ]) {
      await assert.rejects(
        call('search_things', params),
        (err) => err.code === -32602 && message.test(err.message),
        JSON.stringify(params),
      );
    }
    // One-off scripts are checked the same way.
    const script = toolModule({ type: 'javascript', inputSchema }, 'return JSON.stringify(params);');
    await assert.rejects(
      client.call('eval_tool_script', { type: 'javascript', content: script, profileId: PROFILE, params: {} }),
      /params\.query is required/,
    );

    const settingsSchema = {
      type: 'object',
      properties: { apiKey: { type: 'string' }, retries: { type: 'integer', minimum: 0 } },
      required: ['apiKey'],
    };
    await assert.rejects(
      install(simpleTool('typed_settings', { settingsSchema }), { apiKey: 5, retries: -1 }),
      (err) =>
        err.code === -32602 &&
        /^invalid settings: settings\.apiKey must be string \(rule "type"\); settings\.retries must be >= 0 \(rule "minimum"\)$/.test(
          err.message,
        ),
    );
    await assert.rejects(
      client.call('get_tool_info', { name: 'typed_settings', profileId: PROFILE }),
      /tool not found/,
    );
    // Settings may come in parts: a missing one leaves the tool waiting for it.
    assert.equal(
      (await install(simpleTool('typed_settings', { settingsSchema }), { retries: 2 })).status,
      'missing_settings',
    );
  });

  test('listing pages by 20, newest first, filtered by name or description in any case', async () => {
    const folder = path.join(home.appFolder, 'Profiles', 'paging', 'Scripts');
    fs.mkdirSync(folder, { recursive: true });
    for (let i = 0; i < 23; i++) {
      const name = `tool_${String(i).padStart(2, '0')}`;
      const metadata = { name, type: 'javascript', description: i % 2 ? 'Odd One' : 'even one' };
      fs.writeFileSync(path.join(folder, `${name}.mjs`), simpleTool(name, { description: metadata.description }));
      fs.writeFileSync(
        path.join(folder, `${name}.meta.json`),
        JSON.stringify({ metadata, createdAt: new Date(Date.UTC(2024, 0, 1, 0, i)).toISOString(), lastRunAt: '' }),
      );
    }
    // A module copied in by hand, without the application's record, is read and listed too.
    fs.writeFileSync(path.join(folder, 'hand_made.mjs'), simpleTool('hand_made', { description: 'Made by hand' }));
    fs.writeFileSync(path.join(folder, 'notes.txt'), 'not a tool');

    const first = await client.call('list_more_tools', { profileId: 'paging', sortBy: 'createdAt', desc: true });
    assert.equal(first.scripts.length, 20);
    assert.equal(first.scripts[0].name, 'hand_made');
    assert.deepEqual(
      first.scripts.slice(1, 4).map((s) => s.name),
      ['tool_22', 'tool_21', 'tool_20'],
    );
    const second = await client.call('list_more_tools', { profileId: 'paging', cursor: first.nextCursor });
    assert.deepEqual(
      second.scripts.map((s) => s.name),
      ['tool_03', 'tool_02', 'tool_01', 'tool_00'],
    );
    assert.equal(second.nextCursor, undefined);

    const odd = await client.call('list_more_tools', { profileId: 'paging', query: 'ODD' });
    assert.equal(odd.scripts.length, 11);
    assert.ok(odd.scripts.every((s) => s.description === 'Odd One'));
    assert.deepEqual(
      (await client.call('list_more_tools', { profileId: 'paging', query: 'TOOL_07' })).scripts.map((s) => s.name),
      ['tool_07'],
    );
    await assert.rejects(client.call('list_more_tools', { profileId: 'paging', cursor: 'garbage' }), /invalid cursor/);
  });

  test('settings, parent settings, this.call and the sandbox module reach the tool', async () => {
    const settingsSchema = {
      type: 'object',
      properties: { apiKey: { type: 'string', format: 'password' }, units: { type: 'string', default: 'metric' } },
      required: ['apiKey'],
    };
    const parent = await install(simpleTool('weather_base', { settingsSchema }));
    assert.equal(parent.status, 'missing_settings');
    assert.match(parent.message, /apiKey/);
    await assert.rejects(call('weather_base'), /needs settings before it can run: apiKey/);
    assert.equal((await install(simpleTool('weather_base', { settingsSchema }), { apiKey: 'k-1' })).status, 'active');
    // A new version installed without settings keeps the ones given before.
    assert.equal((await install(simpleTool('weather_base', { settingsSchema, version: '2' }))).status, 'active');

    await install(
      toolModule(
        { name: 'echo_params', type: 'javascript', description: 'Echo' },
        'return { content: [{ type: "text", text: JSON.stringify(params) }] };',
      ),
    );
    await install(
      toolModule(
        { name: 'weather_child', type: 'javascript', description: 'Child', parent: 'weather_base' },
        `const echoed = await this.call('echo_params', { n: 7 });
       let refused;
       try { await this.call('weather_child', {}); } catch (err) { refused = err.message; }
       return { content: [{ type: 'text', text: JSON.stringify({
         own: this.settings, parent: this.parent.settings, echoed: echoed.content[0].text, refused,
         children: this.children.results.map((r) => r.name + ':' + r.status),
         language: typeof sandbox.language, same: sandbox.pages === browser.pages,
       }) }] };`,
        "import * as sandbox from '@quillet/sandbox';\nimport browser from '@quillet/browser';",
      ),
    );
    const seen = JSON.parse(text(await call('weather_child')));
    assert.deepEqual(seen, {
      own: {},
      parent: { units: 'metric', apiKey: 'k-1' },
      echoed: '{"n":7}',
      refused: 'call cycle refused: weather_child -> weather_child',
      children: ['echo_params:completed', 'weather_child:failed'],
      language: 'string',
      same: true,
    });
  });

  test('a tool that throws, runs too long, grows too big or reaches out is stopped with a clear error', async () => {
    const cases = [
      ['thrower', {}, 'throw new TypeError("city is required");', /tool thrower failed: TypeError: city is required/],
      [
        'sleeper',
        { defaultTimeout: 400 },
        'await new Promise(() => setTimeout(() => {}, 60000));',
        /tool sleeper timed out after 400 ms/,
      ],
      ['spinner', { defaultTimeout: 400 }, 'for (;;) {}', /tool spinner timed out after 400 ms/],
      [
        'hoarder',
        { maxMemoryMB: 64 },
        'const keep = []; for (;;) keep.push(new Array(100000).fill(keep.length));',
        /tool hoarder ran out of memory \(metadata\.maxMemoryMB is 64\)/,
      ],
      ['offline', {}, 'await fetch("http://127.0.0.1:9/");', /network access is disabled/],
      [
        'wrong_host',
        { networkEnabled: true, domainsAllowed: ['example.com'] },
        'await fetch("http://127.0.0.1:9/");',
        /127\.0\.0\.1 is not in metadata\.domainsAllowed/,
      ],
      [
        'writer',
        {},
        'const fs = await import("node:fs"); fs.writeFileSync("/tmp/standin-escape", "x");',
        /module "node:fs" is not available to tools/,
      ],
      [
        'reader',
        {},
        'const fs = await import("node:fs"); return fs.readFileSync("/etc/hostname", "utf8");',
        /module "node:fs" is not available to tools/,
      ],
      ['spawner', {}, 'await import("node:child_process");', /module "node:child_process" is not available to tools/],
    ];
    for (const [name, extra, body, message] of cases) {
      await install(simpleTool(name, extra, body));
      const started = Date.now();
      await assert.rejects(
        call(name),
        (err) => err.code === -32000 && message.test(err.message),
        `${name}: ${message}`,
      );
      assert.ok(Date.now() - started < 20_000, name);
    }
    assert.equal(fs.existsSync('/tmp/standin-escape'), false);
  });

  test('secrets in params and settings reach the tool but not the log, whether the run succeeds, is refused or fails', async () => {
    const settingsSchema = { type: 'object', properties: { apiKey: { type: 'string' } } };
    const inputSchema = {
      type: 'object',
      properties: { user: { type: 'string' }, password: { type: 'string' } },
      required: ['user'],
    };
    await install(
      simpleTool(
        'sign_in',
        { settingsSchema, inputSchema },
        'if (params.fail) throw new Error("no entry"); return `${params.user} ${params.password.length}`;',
      ),
      { apiKey: 'SETTING-SECRET-1' },
    );
    assert.equal(text(await call('sign_in', { user: 'ann', password: 'PARAM-SECRET-2' })), 'ann 14');
    await assert.rejects(call('sign_in', { password: 'PARAM-SECRET-3' }), /params\.user is required/);
    await assert.rejects(call('sign_in', { user: 'ann', password: 'PARAM-SECRET-4', fail: true }), /no entry/);
    await assert.rejects(
      client.call('eval_tool_script', {
        type: 'javascript',
        content: 'nonsense(',
        profileId: PROFILE,
        params: { token: 'PARAM-SECRET-5' },
      }),
    );
    const log = logText(home);
    assert.match(log, /\[Run\] tool sign_in failed/);
    for (const secret of ['SETTING-SECRET-1', 'PARAM-SECRET-2', 'PARAM-SECRET-3', 'PARAM-SECRET-4', 'PARAM-SECRET-5']) {
      assert.equal(log.includes(secret), false, secret);
    }
  });

  test('one-off scripts run once, with their type checked, and nothing is installed', async () => {
    const script = toolModule({ type: 'javascript' }, 'return `sum ${params.a + params.b}`;');
    const output = await client.call('eval_tool_script', {
      type: 'javascript',
      content: script,
      profileId: PROFILE,
      params: { a: 2, b: 3 },
    });
    assert.deepEqual(output, { content: [{ type: 'text', text: 'sum 5' }] });
    await assert.rejects(
      client.call('eval_tool_script', { type: 'puppeteer', content: script, profileId: PROFILE }),
      /type "puppeteer" does not match metadata\.type "javascript"/,
    );
    await assert.rejects(
      client.call('eval_tool_script', { type: 'JavaScript', content: script, profileId: PROFILE }),
      /type must be/,
    );
    const page = toolModule({ type: 'puppeteer' }, 'return 1;');
    assert.deepEqual(await client.call('eval_tool_script', { type: 'puppeteer', content: page, profileId: PROFILE }), {
      content: [{ type: 'text', text: '1' }],
    });
    assert.deepEqual(fs.readdirSync(path.join(home.appFolder, 'Staging')), []);
  });

  test('puppeteer tools run, javascript tools get no pages, and page context checks its choices first', async () => {
    await install(simpleTool('page_reader', { type: 'puppeteer' }));
    assert.deepEqual(await call('page_reader'), { content: [{ type: 'text', text: 'ok' }] });
    await install(
      simpleTool(
        'no_pages',
        {},
        'await pages.create();'.replace(/^/, 'const { pages } = await import("@quillet/sandbox"); '),
      ),
    );
    await assert.rejects(call('no_pages'), /pages\.create\(\) is available to puppeteer tools only/);
    for (const [params, message] of [
      [{ url: 'file:///etc/passwd' }, /url refused: only http and https addresses are allowed \(got file:\)/],
      [{ url: 'javascript:alert(1)' }, /url refused: only http and https/],
      [{ url: 'http://127.0.0.1/', categories: ['skeleton', 'cookies'] }, /unknown categories: cookies/],
      [{ url: 'http://127.0.0.1/', maxDepth: -1 }, /maxDepth must be a whole number/],
    ]) {
      await assert.rejects(
        client.call('get_page_context', { profileId: PROFILE, ...params }),
        (err) => err.code === -32602 && message.test(err.message),
        JSON.stringify(params),
      );
    }
  });

  test('a tool with a long timeout runs on as a task: polled, announced, cancelled', async () => {
    const slow = { defaultTimeout: 120_000 };
    await install(
      simpleTool(
        'slow_report',
        slow,
        'await new Promise((r) => setTimeout(r, 400)); return `report for ${params.day}`;',
      ),
    );
    await install(
      simpleTool(
        'slow_failure',
        slow,
        'await new Promise((r) => setTimeout(r, 100)); throw new Error("upstream down");',
      ),
    );
    await install(
      simpleTool(
        'endless',
        slow,
        'console.log("folder " + process.cwd()); await new Promise(() => setInterval(() => {}, 1000));',
      ),
    );

    const id = crypto.randomUUID();
    const started = await client.call('call_tool', {
      id,
      profileId: PROFILE,
      name: 'slow_report',
      params: { day: 'monday' },
    });
    assert.deepEqual(started, { taskId: id, status: 'running' });
    assert.equal((await client.call('get_call_tool_result', { taskId: id })).status, 'running');
    const done = await client.notification((n) => n.params?.id === id);
    assert.deepEqual(done, {
      jsonrpc: '2.0',
      method: 'tasks.completed',
      params: { id, status: 'completed', output: { content: [{ type: 'text', text: 'report for monday' }] } },
    });
    const polled = await client.call('get_call_tool_result', { taskId: id });
    assert.equal(polled.status, 'completed');
    assert.deepEqual(polled.output.content, [{ type: 'text', text: 'report for monday' }]);

    const failing = (await call('slow_failure')).taskId;
    const failed = await client.notification((n) => n.params?.id === failing);
    assert.deepEqual(failed.params, {
      id: failing,
      status: 'failed',
      error: 'tool slow_failure failed: upstream down',
    });

    const endless = (await call('endless')).taskId;
    // The process's own id means nothing outside its sandbox; its run folder,
    // which is its working folder and in its command line, names it.
    let folder;
    for (let i = 0; i < 100 && !folder; i++) {
      await new Promise((r) => setTimeout(r, 50));
      folder = /tool endless printed: folder (.+)$/m.exec(logText(home))?.[1];
    }
    assert.ok(folder, 'the endless tool reported its process');
    assert.ok(processesNaming(folder).length > 0, 'the run folder names the process');
    assert.deepEqual(await client.call('cancel_tool_call', { taskId: endless }), {
      success: true,
      message: `task ${endless} cancelled`,
    });
    const cancelled = await client.notification((n) => n.params?.id === endless);
    assert.equal(cancelled.params.status, 'cancelled');
    assert.equal((await client.call('get_call_tool_result', { taskId: endless })).status, 'cancelled');
    // The sandbox's processes end with its first one, a moment later.
    for (let i = 0; i < 100 && processesNaming(folder).length > 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(processesNaming(folder), []);
    assert.equal((await client.call('cancel_tool_call', { taskId: endless })).success, false);
    assert.equal((await client.call('cancel_tool_call', { taskId: 'no-such-task' })).success, false);
    await assert.rejects(client.call('get_call_tool_result', { taskId: 'no-such-task' }), /task not found/);
  });
});
