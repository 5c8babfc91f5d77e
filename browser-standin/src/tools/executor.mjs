// Runs installed tools and one-off scripts: finds the tool, gives it its settings
// and its parent's, bounds the run, and serves this.call along the call chain.
import { DEFAULT_MEMORY_MB, metadataProblems, effectiveSettings, missingSettings, runBounds } from './metadata.mjs';
import { PageHost } from '../browser/pages/page-host.mjs';
import { checkAgainstSchema } from './params-check.mjs';
import { syntaxErrorPlace } from './syntax-place.mjs';
import { invalidParams, NOT_FOUND, RpcError, TOOL_FAILED } from '../pipe/rpc-error.mjs';
import { ToolProcessError, ToolRunsRefused } from './tool-process.mjs';
import { relayFetch } from './fetch-relay.mjs';
import { runLogger } from '../log.mjs';
import { KIND, MODE, REQUEST } from '../child/process-protocol.mjs';

export const MAX_CALL_DEPTH = 32;

// chain: the tools on the path to the caller, the caller last.
export function checkCallChain(chain, name) {
  if (typeof name !== 'string' || name === '') throw new Error('this.call needs a tool name');
  if (chain.includes(name)) throw new Error(`call cycle refused: ${[...chain, name].join(' -> ')}`);
  if (chain.length >= MAX_CALL_DEPTH) {
    throw new Error(`call depth limit of ${MAX_CALL_DEPTH} reached: ${[...chain, name].join(' -> ')}`);
  }
}
const INSPECT_TIMEOUT_MS = 10_000;
// The default heap bound of javascript tools, so that a waiting process serves inspections too.
const INSPECT_MEMORY_MB = DEFAULT_MEMORY_MB.javascript;

// One run, possibly with nested runs started through this.call; stopping it
// stops them all.
export class Run {
  #stopReason;
  #process;
  #nested = new Set();

  get stopped() {
    return this.#stopReason !== undefined;
  }

  attach(toolProcess) {
    this.#process = toolProcess;
    if (this.stopped) toolProcess.stop(this.#stopReason);
  }

  adopt(run) {
    this.#nested.add(run);
    if (this.stopped) run.stop(this.#stopReason);
    return () => this.#nested.delete(run);
  }

  stop(reason) {
    if (this.stopped) return;
    this.#stopReason = reason;
    this.#process?.stop(reason);
    this.stopNested(reason);
  }

  // At the run's answer: what it started through this.call ends with it.
  stopNested(reason) {
    for (const run of this.#nested) run.stop(reason);
  }
}

export class Executor {
  // processes: the ToolProcessPool that starts the tool processes.
  // engine: the BrowserEngine that puppeteer tools' pages live in.
  constructor({ store, log, processes, engine }) {
    this.store = store;
    this.log = log;
    this.processes = processes;
    this.engine = engine;
  }

  // Loads a module in a child process and returns { metadata, hasMain }.
  async inspect(modulePath) {
    const child = this.processes.start({
      job: { mode: MODE.inspect, modulePath },
      maxMemoryMB: INSPECT_MEMORY_MB,
      timeoutMs: INSPECT_TIMEOUT_MS,
      onRequest: async (kind) => {
        throw new Error(`${kind} is not available while the module loads`);
      },
      onOutput: (line) => this.log.info(`[Tool] ${modulePath} printed: ${line}`),
    });
    let answer;
    try {
      answer = await child.done;
    } catch (err) {
      if (err instanceof ToolProcessError && /SyntaxError/.test(err.message))
        err.message += await syntaxErrorPlace(modulePath);
      throw err;
    }
    return { metadata: answer.metadata, hasMain: answer.hasMain };
  }

  // The tool's record with its metadata, reading the metadata of a module that
  // was copied in by hand. Undefined when the tool is not installed.
  async findTool(profileId, name) {
    const record = await this.store.read(profileId, name);
    if (!record || record.metadata !== undefined) return record;
    let found;
    try {
      found = await this.inspect(record.modulePath);
    } catch (err) {
      record.problems = [`the module cannot be loaded: ${err.message}`];
      return record;
    }
    const problems = metadataProblems(found.metadata, { hasMain: found.hasMain });
    if (problems.length === 0 && found.metadata.name !== name) {
      problems.push(`metadata.name "${found.metadata.name}" differs from the file name "${name}.mjs"`);
    }
    record.metadata = found.metadata;
    if (problems.length > 0) {
      record.problems = problems;
      return record;
    }
    await this.store.recordMetadata(profileId, name, found.metadata, record.createdAt);
    return record;
  }

  async requireTool(profileId, name) {
    const record = await this.findTool(profileId, name);
    if (!record) throw new RpcError(NOT_FOUND, `tool not found: ${name}`);
    if (record.problems)
      throw new RpcError(TOOL_FAILED, `tool ${name} has an unusable module: ${record.problems.join('; ')}`);
    return record;
  }

  async parentSettings(profileId, metadata) {
    if (metadata.parent === undefined) return undefined;
    const parent = await this.store.read(profileId, metadata.parent);
    if (!parent) throw new RpcError(NOT_FOUND, `parent tool not found: ${metadata.parent}`);
    return effectiveSettings(parent.metadata?.settingsSchema, parent.settings);
  }

  // Refuses a tool that cannot run here, before anything is started.
  checkRunnable(record) {
    const { name, metadata } = record;
    const missing = missingSettings(metadata.settingsSchema, record.settings);
    if (missing.length > 0) {
      throw new RpcError(TOOL_FAILED, `tool ${name} needs settings before it can run: ${missing.join(', ')}`);
    }
  }

  // Runs an installed tool; chain holds the tools already on the call path, and
  // record is the tool's record when the caller has just read and checked it.
  async runTool(run, { profileId, name, params, chain = [], record: known }) {
    const record = known ?? (await this.requireTool(profileId, name));
    if (!known) this.checkRunnable(record);
    const { metadata } = record;
    // The run starts without waiting for its bookkeeping; its answer waits for it.
    const recorded = this.store
      .recordRun(profileId, name)
      .catch((err) => this.log.info(`[Run] Cannot record the run of ${name}: ${err.message}`));
    try {
      return await this.runModule(run, {
        profileId,
        label: `tool ${name}`,
        modulePath: record.modulePath,
        metadata,
        settings: effectiveSettings(metadata.settingsSchema, record.settings),
        params,
        chain: [...chain, name],
      });
    } finally {
      await recorded;
    }
  }

  // Runs a module whose metadata has been read and checked.
  async runModule(run, { profileId, label, modulePath, metadata, settings, params, chain }) {
    // Checked before anything starts; the tool gets the schema's defaults.
    const checked = checkAgainstSchema(metadata.inputSchema, params, 'params');
    if (checked.problems.length > 0) throw invalidParams(`${label} refused its params: ${checked.problems.join('; ')}`);
    const bounds = runBounds(metadata);
    const parentSettings = await this.parentSettings(profileId, metadata);
    if (run.stopped) throw new RpcError(TOOL_FAILED, `${label} was stopped`);
    this.log.info(`[Run] Starting ${label} (chain: ${chain.join(' > ')})`);
    const log = runLogger(this.log);
    let child;
    // A puppeteer run's pages live here, and all of them close when the run ends.
    const host =
      metadata.type === 'puppeteer' && this.engine
        ? new PageHost({
            // The browser's proxy lets through only what this run's rules allow while it holds a page.
            acquire: () => this.engine.acquire(profileId, { domainsAllowed: bounds.domainsAllowed }),
            domainsAllowed: bounds.domainsAllowed,
            concurrencyLevel: metadata.concurrencyLevel,
            emit: (event, sent) => child?.notify({ kind: KIND.pageEvent, event }, sent),
            log,
            label,
          })
        : undefined;
    child = this.processes.start({
      job: {
        mode: MODE.run,
        modulePath,
        params: checked.value,
        settings,
        parentSettings,
        bounds: { networkEnabled: bounds.networkEnabled, domainsAllowed: bounds.domainsAllowed },
        pages: host !== undefined,
      },
      maxMemoryMB: bounds.maxMemoryMB,
      timeoutMs: bounds.timeoutMs,
      onRequest: (kind, payload) => {
        if (kind === REQUEST.call)
          return this.#callFromTool(run, { profileId, name: payload?.name, params: payload?.params, chain });
        // The tool's pages: every operation is checked and carried out here.
        if (kind === REQUEST.page && host) return host.handle(payload?.op, payload?.args);
        if (kind === REQUEST.fetch) return relayFetch(payload, bounds, { timeoutMs: bounds.timeoutMs });
        throw new Error(`unknown request from the tool process: ${kind}`);
      },
      onOutput: (line) => log.info(`[Tool] ${label} printed: ${line}`),
    });
    run.attach(child);
    try {
      const answer = await child.done;
      this.log.info(`[Run] ${label} finished`);
      return answer.output;
    } catch (err) {
      if (!(err instanceof ToolProcessError)) throw err;
      if (err instanceof ToolRunsRefused) throw new RpcError(TOOL_FAILED, `${label} cannot run: ${err.message}`);
      this.log.info(`[Run] ${label} ${err.message}`);
      throw new RpcError(TOOL_FAILED, `${label} ${err.message}`);
    } finally {
      run.stopNested(`was stopped: the run that called it has ended`);
      // The answer does not wait for the pages to close; they close all the same.
      host?.closeAll();
    }
  }

  async #callFromTool(run, { profileId, name, params, chain }) {
    checkCallChain(chain, name);
    const nested = new Run();
    const release = run.adopt(nested);
    try {
      return await this.runTool(nested, { profileId, name, params, chain });
    } finally {
      release();
    }
  }
}
