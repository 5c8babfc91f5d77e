// The browser engine: one headless Chromium per profile, started ahead of use
// or by the first request that needs it, kept while it is in use and closed after an idle
// period, when the application stops, and when the application dies (the
// browser is driven over a pipe, and it leaves when that pipe closes).
import fs from 'node:fs';
import path from 'node:path';
import { PagePool, blankWindow } from './page-pool.mjs';

export const DEFAULT_CHROMIUM = '/usr/bin/chromium';
export const DEFAULT_IDLE_MS = 5 * 60 * 1000;

export class EngineError extends Error {}

const live = new Set();

// The application's children that lead a process group of their own: the
// browsers (the driver starts each so), including one whose start has not been
// reported yet. Tool processes stay in the application's group.
function childBrowsers() {
  const found = [];
  let entries = [];
  try {
    entries = fs.readdirSync('/proc');
  } catch {
    return found;
  }
  for (const entry of entries) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [, parent, group] = stat.slice(stat.lastIndexOf(')') + 2).split(' ').map(Number);
      if (parent === process.pid && group === Number(entry)) found.push(group);
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

// No browser outlives the application: its whole process group goes with it,
// also that of a browser still starting (the stand-in may stop while the
// browser it started ahead of use is not up yet).
process.on('exit', () => {
  for (const pid of new Set([...live, ...childBrowsers()])) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
  }
});

export function engineOptions(env = process.env) {
  const idle = Number(env.QUILLET_BROWSER_IDLE_MS);
  return {
    executablePath: env.QUILLET_CHROMIUM || DEFAULT_CHROMIUM,
    idleMs: Number.isFinite(idle) && idle > 0 ? idle : DEFAULT_IDLE_MS,
  };
}

export class BrowserEngine {
  #profiles = new Map();
  #saidSandbox = false;

  // dataFolder: the application's data folder; profile state lives under
  // <dataFolder>/Profiles/<profile>/Browser.
  constructor({ dataFolder, log, executablePath = DEFAULT_CHROMIUM, idleMs = DEFAULT_IDLE_MS }) {
    this.dataFolder = dataFolder;
    this.log = log;
    this.executablePath = executablePath;
    this.idleMs = idleMs;
  }

  #entry(profileId) {
    let entry = this.#profiles.get(profileId);
    if (!entry) {
      entry = { browser: undefined, users: 0, timer: undefined, activeTab: undefined };
      this.#profiles.set(profileId, entry);
    }
    return entry;
  }

  // Marks the profile's browser as in use until the returned release is called,
  // and gives the browser, starting it when needed.
  async acquire(profileId) {
    const entry = this.#entry(profileId);
    entry.users += 1;
    clearTimeout(entry.timer);
    let released = false;
    const release = () => {
      if (released) return;
      released = true;
      entry.users -= 1;
      if (entry.users === 0) {
        clearTimeout(entry.timer);
        entry.timer = setTimeout(() => this.#closeIdle(profileId, entry), this.idleMs);
        entry.timer.unref();
      }
    };
    try {
      entry.browser ??= this.#launch(profileId, entry);
      const browser = await entry.browser;
      return { browser, release, newPage: () => this.#newPage(entry, browser) };
    } catch (err) {
      release();
      throw err;
    }
  }

  async #launch(profileId, entry) {
    await entry.closing;
    if (!fs.existsSync(this.executablePath)) {
      entry.browser = undefined;
      throw new EngineError(`Chromium not found at ${this.executablePath} (install the chromium package or set QUILLET_CHROMIUM)`);
    }
    const userDataDir = path.join(this.dataFolder, 'Profiles', profileId, 'Browser');
    fs.mkdirSync(userDataDir, { recursive: true, mode: 0o700 });
    const args = ['--no-first-run', '--no-default-browser-check', '--disable-sync', '--dns-prefetch-disable', '--disable-crash-reporter'];
    // Chromium's own sandbox refuses to start as root; elsewhere it stays on.
    if (process.getuid?.() === 0) {
      args.push('--no-sandbox');
      if (!this.#saidSandbox) {
        this.#saidSandbox = true;
        this.log.info('[Browser] Running as root: Chromium starts with --no-sandbox');
      }
    }
    const started = Date.now();
    let browser;
    try {
      // Loaded on first use, so that the application serves javascript tools
      // even where the browser driver is not installed.
      const { default: puppeteer } = await import('puppeteer-core');
      browser = await puppeteer.launch({
        executablePath: this.executablePath,
        headless: true,
        pipe: true,
        userDataDir,
        args,
        handleSIGINT: false,
        handleSIGTERM: false,
        handleSIGHUP: false,
        protocolTimeout: 60_000,
        // Downloads would write to the disk; the engine takes none.
        downloadBehavior: { policy: 'deny' },
      });
    } catch (err) {
      entry.browser = undefined;
      throw new EngineError(`Chromium could not be started: ${err.message.split('\n')[0]}`);
    }
    const pid = browser.process()?.pid;
    if (pid) live.add(pid);
    browser.on('disconnected', () => {
      if (pid) live.delete(pid);
      if (entry.browser && entry.current === browser) {
        entry.browser = undefined;
        entry.activeTab = undefined;
        entry.pages?.close();
        entry.pages = undefined;
      }
    });
    entry.current = browser;
    entry.pages = new PagePool(browser);
    this.log.info(`[Browser] Chromium started for profile ${profileId} in ${Date.now() - started} ms (pid ${pid})`);
    return browser;
  }

  // A run's page, from the blank pages kept ready in the profile's browser.
  async #newPage(entry, browser) {
    if (entry.current === browser && entry.pages) return entry.pages.take();
    return blankWindow(browser);
  }

  // Starts the profile's browser ahead of its first use, with its ready pages;
  // it closes when idle like any other. A failure is logged, and the first
  // request that needs the browser tries again.
  prestart(profileId) {
    this.acquire(profileId).then(
      ({ release }) => release(),
      (err) => this.log.info(`[Browser] Could not start the browser of profile ${profileId} ahead of use: ${err.message}`),
    );
  }

  async #closeIdle(profileId, entry) {
    if (entry.users > 0 || !entry.browser) return;
    this.log.info(`[Browser] Closing the idle browser of profile ${profileId}`);
    await this.#close(entry);
  }

  async #close(entry) {
    const pending = entry.browser;
    entry.browser = undefined;
    // Its end is no news for a browser started after it.
    entry.current = undefined;
    entry.activeTab = undefined;
    entry.pages?.close();
    entry.pages = undefined;
    clearTimeout(entry.timer);
    if (!pending) return;
    // A browser started for the profile meanwhile waits for this one to end:
    // until then it holds the profile's folder.
    entry.closing = this.#end(pending);
    await entry.closing;
  }

  async #end(pending) {
    const browser = await pending.catch(() => undefined);
    if (!browser) return;
    const child = browser.process();
    const exited = child && child.exitCode === null && child.signalCode === null
      ? new Promise((resolve) => child.once('exit', resolve)) : Promise.resolve();
    const pid = child?.pid;
    await Promise.race([browser.close().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000))]);
    if (pid && live.has(pid)) {
      try { process.kill(-pid, 'SIGKILL'); } catch { /* already gone */ }
      live.delete(pid);
    }
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 2000))]);
  }

  // The profile's active tab: the page that get_page_context describes.
  activeTab(profileId) {
    return this.#profiles.get(profileId)?.activeTab;
  }

  setActiveTab(profileId, page) {
    this.#entry(profileId).activeTab = page;
  }

  running(profileId) {
    return this.#profiles.get(profileId)?.browser !== undefined;
  }

  async closeAll() {
    await Promise.all([...this.#profiles.values()].map((entry) => this.#close(entry)));
  }
}
