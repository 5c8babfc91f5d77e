// The methods that the server calls on the pipe, one handler each.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { decodeCursor, encodeCursor } from './cursor.mjs';
import { Run } from './tools/executor.mjs';
import { metadataProblems, effectiveSettings, missingSettings, toolStatus, TOOL_TYPES } from './tools/metadata.mjs';
import { checkAgainstSchema } from './tools/params-check.mjs';
import { invalidParams, METHOD_NOT_FOUND, NOT_FOUND, RpcError, TOOL_FAILED } from './pipe/rpc-error.mjs';
import { MAX_MODULE_BYTES } from './tools/tool-store.mjs';
import { ToolRunsRefused } from './tools/tool-process.mjs';

export const PAGE_SIZE = 20;
// Calls of tools that may run longer than this are answered at once and run on as tasks.
export const TASK_THRESHOLD_MS = 60_000;

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function requiredString(params, key) {
  const value = params[key];
  if (typeof value !== 'string' || value === '') throw invalidParams(`${key} is required`);
  return value;
}

function optionalString(params, key) {
  const value = params[key];
  if (value === undefined || value === null) return '';
  if (typeof value !== 'string') throw invalidParams(`${key} must be a string`);
  return value;
}

function optionalObject(params, key) {
  const value = params[key];
  if (value === undefined || value === null) return undefined;
  if (!isObject(value)) throw invalidParams(`${key} must be an object`);
  return value;
}

// One tool as the server reads it; types match what its decoder expects.
function describeTool(record) {
  const { metadata } = record;
  const answer = {
    name: record.name,
    description: metadata.description,
    type: metadata.type,
    status: toolStatus(metadata, record.settings),
    version: metadata.version === undefined ? '' : String(metadata.version),
    createdAt: record.createdAt,
    lastRunAt: record.lastRunAt,
  };
  if (metadata.inputSchema !== undefined) answer.inputSchema = metadata.inputSchema;
  return answer;
}

const SORT_KEYS = {
  createdAt: (record) => record.createdAt,
  lastRunAt: (record) => record.lastRunAt,
  name: (record) => record.name,
};

// pageContext(params) -> Promise of the page description, for get_page_context.
export function createMethods({ store, executor, tasks, log, pageContext }) {
  // A module under install or under evaluation waits in Staging until its metadata is known.
  async function stage(content) {
    const size = Buffer.byteLength(content);
    if (size > MAX_MODULE_BYTES)
      throw invalidParams(`the tool module is ${size} bytes, above the limit of ${MAX_MODULE_BYTES} bytes`);
    const folder = path.join(store.dataFolder, 'Staging');
    await fs.mkdir(folder, { recursive: true });
    const file = path.join(folder, `${randomUUID()}.mjs`);
    await fs.writeFile(file, content, { mode: 0o600 });
    return file;
  }

  async function inspectStaged(file) {
    try {
      return await executor.inspect(file);
    } catch (err) {
      // Not the module's fault: no module can be loaded on this Node.js.
      if (err instanceof ToolRunsRefused)
        throw new RpcError(TOOL_FAILED, `the module cannot be loaded: ${err.message}`);
      throw invalidParams(`the module cannot be loaded: ${err.message}`);
    }
  }

  async function installTool(params) {
    const content = requiredString(params, 'content');
    const profileId = params.profileId;
    store.scriptsFolder(profileId);
    const settings = optionalObject(params, 'settings');
    const staged = await stage(content);
    let found;
    try {
      found = await inspectStaged(staged);
    } finally {
      await fs.rm(staged, { force: true });
    }
    const { metadata } = found;
    const problems = metadataProblems(metadata, { hasMain: found.hasMain });
    if (problems.length === 0 && metadata.parent !== undefined) {
      if (metadata.parent === metadata.name) problems.push('a tool cannot be its own parent');
      else if (!(await store.read(profileId, metadata.parent))) {
        problems.push(`metadata.parent names ${metadata.parent}, which is not installed in profile ${profileId}`);
      }
    }
    if (problems.length > 0) throw invalidParams(`invalid tool module: ${problems.join('; ')}`);
    if (settings !== undefined) {
      const checked = checkAgainstSchema(metadata.settingsSchema, settings, 'settings', { partial: true });
      if (checked.problems.length > 0) throw invalidParams(`invalid settings: ${checked.problems.join('; ')}`);
    }
    const previous = await store.read(profileId, metadata.name);
    await store.save(profileId, { name: metadata.name, content, metadata, settings });
    const stored = settings ?? previous?.settings ?? {};
    const status = toolStatus(metadata, stored);
    log.info(`[Tools] Installed ${metadata.name} in profile ${profileId} (status: ${status})`);
    const answer = { success: true, message: '', scriptName: metadata.name, status };
    if (status === 'missing_settings') {
      const missing = missingSettings(metadata.settingsSchema, stored);
      answer.message = `Tool '${metadata.name}' installed but requires settings configuration: ${missing.join(', ')}`;
    }
    if (metadata.inputSchema !== undefined) answer.inputSchema = metadata.inputSchema;
    return answer;
  }

  async function uninstallTool(params) {
    const name = requiredString(params, 'name');
    const profileId = params.profileId;
    store.scriptsFolder(profileId);
    if (!(await store.read(profileId, name)) || !(await store.remove(profileId, name))) {
      throw new RpcError(NOT_FOUND, `tool not found: ${name}`);
    }
    log.info(`[Tools] Uninstalled ${name} from profile ${profileId}`);
    return { success: true, message: `Tool '${name}' uninstalled` };
  }

  async function listTools(params) {
    const profileId = params.profileId;
    store.scriptsFolder(profileId);
    const query = optionalString(params, 'query').toLowerCase();
    const cursor = optionalString(params, 'cursor');
    const sortBy = optionalString(params, 'sortBy') || 'createdAt';
    const keyOf = SORT_KEYS[sortBy];
    if (!keyOf) throw invalidParams(`sortBy must be one of ${Object.keys(SORT_KEYS).join(', ')}`);
    const desc = typeof params.desc === 'boolean' ? params.desc : sortBy !== 'name';

    const records = [];
    for (const name of await store.names(profileId)) {
      const record = await executor.findTool(profileId, name);
      if (!record || record.problems) continue;
      const { description } = record.metadata;
      if (query && !name.toLowerCase().includes(query) && !description.toLowerCase().includes(query)) continue;
      records.push(record);
    }
    // A total order: the sort key, then the name, so that a cursor position is exact.
    const compare = (a, b) => {
      const byKey = a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
      return (desc ? -byKey : byKey) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
    };
    const entries = records.map((record) => ({ key: keyOf(record), name: record.name, record })).sort(compare);
    const after = cursor ? decodeCursor(cursor) : undefined;
    const start = after ? entries.findIndex((entry) => compare(entry, after) > 0) : 0;
    const page = start < 0 ? [] : entries.slice(start, start + PAGE_SIZE);
    const answer = { scripts: page.map((entry) => describeTool(entry.record)) };
    if (start >= 0 && start + PAGE_SIZE < entries.length) {
      const last = page[page.length - 1];
      answer.nextCursor = encodeCursor({ key: last.key, name: last.name });
    }
    return answer;
  }

  async function getToolInfo(params) {
    const name = requiredString(params, 'name');
    const record = await executor.requireTool(params.profileId, name);
    const answer = describeTool(record);
    const { metadata } = record;
    for (const key of [
      'author',
      'vendor',
      'keywords',
      'parent',
      'outputSchema',
      'settingsSchema',
      'defaultTimeout',
      'maxMemoryMB',
      'networkEnabled',
      'domainsAllowed',
    ]) {
      if (metadata[key] !== undefined) answer[key] = metadata[key];
    }
    return answer;
  }

  async function callTool(params, connection) {
    const name = requiredString(params, 'name');
    const profileId = params.profileId;
    store.scriptsFolder(profileId);
    const toolParams = optionalObject(params, 'params') ?? {};
    const record = await executor.requireTool(profileId, name);
    executor.checkRunnable(record);
    const run = new Run();
    const promise = executor.runTool(run, { profileId, name, params: toolParams, record });
    // Only a tool that declares a long defaultTimeout becomes a task; one that
    // declares none runs within the request under the default bound.
    if (!(record.metadata.defaultTimeout > TASK_THRESHOLD_MS)) return promise;
    const requested = typeof params.id === 'string' ? params.id : '';
    const taskId = requested !== '' && !tasks.has(requested) ? requested : randomUUID();
    tasks.start({ taskId, name, run, promise, origin: connection });
    log.info(`[Tasks] ${name} runs on as task ${taskId}`);
    return { taskId, status: 'running' };
  }

  async function evalToolScript(params) {
    const type = requiredString(params, 'type');
    if (!TOOL_TYPES.includes(type)) throw invalidParams('type must be "javascript" or "puppeteer"');
    const content = requiredString(params, 'content');
    const profileId = params.profileId;
    store.scriptsFolder(profileId);
    const toolParams = optionalObject(params, 'params') ?? {};
    const staged = await stage(content);
    try {
      const { metadata, hasMain } = await inspectStaged(staged);
      const problems = metadataProblems(metadata, { hasMain, oneOff: true });
      if (problems.length > 0) throw invalidParams(`invalid script: ${problems.join('; ')}`);
      if (metadata.type !== type) {
        throw invalidParams(`type "${type}" does not match metadata.type "${metadata.type}"`);
      }
      const name = typeof metadata.name === 'string' && metadata.name !== '' ? metadata.name : 'one-off script';
      return await executor.runModule(new Run(), {
        profileId,
        label: `script ${name}`,
        modulePath: staged,
        metadata,
        settings: effectiveSettings(metadata.settingsSchema, {}),
        params: toolParams,
        chain: [name],
      });
    } finally {
      await fs.rm(staged, { force: true });
    }
  }

  async function getCallToolResult(params) {
    const taskId = requiredString(params, 'taskId');
    const answer = tasks.result(taskId);
    if (!answer) throw new RpcError(NOT_FOUND, `task not found: ${taskId}`);
    return answer;
  }

  async function cancelToolCall(params) {
    return tasks.cancel(requiredString(params, 'taskId'));
  }

  async function getPageContext(params) {
    store.scriptsFolder(params.profileId);
    return pageContext(params);
  }

  const handlers = {
    install_tool: installTool,
    uninstall_tool: uninstallTool,
    list_more_tools: listTools,
    get_tool_info: getToolInfo,
    call_tool: callTool,
    eval_tool_script: evalToolScript,
    get_call_tool_result: getCallToolResult,
    cancel_tool_call: cancelToolCall,
    get_page_context: getPageContext,
  };

  return async function dispatch(method, params, connection) {
    const handler = Object.hasOwn(handlers, method) ? handlers[method] : undefined;
    if (!handler) throw new RpcError(METHOD_NOT_FOUND, `method not found: ${method}`);
    if (!isObject(params)) throw invalidParams('params must be an object');
    return handler(params, connection);
  };
}
