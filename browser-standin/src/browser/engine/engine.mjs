// The browser engine: one headless Chromium per profile, started ahead of use
// or by the first request that needs it, kept while it is in use and closed after an idle
// period, when the application stops, and when the application dies (the
// browser is driven over a pipe, and it leaves when that pipe closes). All of
// a browser's traffic goes through a filtering proxy of its own
// (filter-proxy.mjs): each run's pages live in a space of their own
// (run-space.mjs) whose proxy applies that run's rules alone, and the
// browser's own proxy refuses everything else.
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser } from './browser-launch.mjs';
import { clipboardEmptier } from '../rules/clipboard.mjs';
import { QUIET_FLAGS, quietProfile } from '../rules/background-traffic.mjs';
import { refuseDownloads } from '../rules/downloads.mjs';
import { FilterProxy } from '../rules/filter-proxy.mjs';
import { SpacePool, readySpace } from './page-pool.mjs';
import { lockDownProfile } from './profile-modes.mjs';
import { ProfileBrowser } from './profile-browser.mjs';
import { watchRenderers } from './renderer-memory.mjs';
import { redactAddress } from '../../secret-names.mjs';

export const DEFAULT_CHROMIUM = '/usr/bin/chromium';
export const DEFAULT_IDLE_MS = 5 * 60 * 1000;
// A window let in as a run's page is announced by the driver within this time.
const POPUP_PAGE_MS = 10_000;
// A window refused that asks for nothing in this time is closed all the same.
const REFUSED_WINDOW_MS = 1000;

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
      const [, parent, group] = stat
        .slice(stat.lastIndexOf(')') + 2)
        .split(' ')
        .map(Number);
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
  for (const pid of new Set([...live, ...childBrowsers()])) killGroup(pid);
});

// Kills a browser's process group, or the process alone where it leads none.
function killGroup(pid) {
  try {
    process.kill(-pid, 'SIGKILL');
  } catch {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
}

// Chromium's own ways around the proxy are closed: loopback is proxied too
// (Chromium bypasses it by default) and WebRTC sends no UDP outside the proxy.
// Preconnects and prefetches go to the proxy like any connection; prerendered
// pages, which would run a page of their own, are off.
export const BROWSER_RULE_FLAGS = [
  '--proxy-bypass-list=<-loopback>',
  '--webrtc-ip-handling-policy=disable_non_proxied_udp',
  // Each window would also get the address bar's suggestion popups as web
  // pages of their own (about 70 MB in one renderer, growing as windows come
  // and go): a headless browser shows no address bar.
  '--disable-features=Prerender2,WebUIOmniboxPopup,WebUIOmniboxAimPopup,WebUIOmniboxFullPopup',
  ...QUIET_FLAGS,
  // A page's script heap is bounded: a renderer past it ends, failing only the
  // run whose page it was.
  '--js-flags=--max-old-space-size=1024',
];

// Ends a browser's whole process group and resolves once its main process has
// gone, so that the profile's lock is free.
async function endProcessGroup(child, pid) {
  if (!pid) return;
  killGroup(pid);
  live.delete(pid);
  if (child && child.exitCode === null && child.signalCode === null) {
    await Promise.race([
      new Promise((resolve) => child.once('exit', resolve)),
      new Promise((resolve) => setTimeout(resolve, 5000)),
    ]);
  }
}

export function engineOptions(env = process.env) {
  const idle = Number(env.QUILLET_BROWSER_IDLE_MS);
  return {
    executablePath: env.QUILLET_CHROMIUM || DEFAULT_CHROMIUM,
    idleMs: Number.isFinite(idle) && idle > 0 ? idle : DEFAULT_IDLE_MS,
  };
}

export class BrowserEngine {
  // Each profile's browser (profile-browser.mjs), by profile id.
  #profiles = new Map();
  // Each browser's refused downloads (downloads.mjs).
  #downloads = new WeakMap();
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
      entry = new ProfileBrowser();
      this.#profiles.set(profileId, entry);
    }
    return entry;
  }

  // Marks the profile's browser as in use until the returned release is called,
  // and gives the browser, starting it when needed. domainsAllowed: the hosts
  // a run's pages may reach (its pages live in a space of the run's own);
  // describing: the address get_page_context loads ('' for the active tab),
  // whose host alone the tab it describes may reach while it does.
  async acquire(profileId, { domainsAllowed, describing } = {}) {
    const entry = this.#entry(profileId);
    entry.users += 1;
    clearTimeout(entry.timer);
    let released = false;
    // The spaces this lease lets reach something, with the end of each hold.
    const holds = [];
    const release = () => {
      if (released) return;
      released = true;
      for (const { space, unhold } of holds.splice(0)) {
        unhold();
        // A page description runs no code of a tool's: what the tab's own page
        // left stays with that page.
        if (!space.held) this.#settle(entry, space, { clear: describing === undefined });
      }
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
      await entry.clearing;
      const tabRules = describing === undefined ? undefined : tabHostRules(describing || entry.activeTab?.url());
      if (tabRules && entry.activeSpace && !released)
        holds.push({ space: entry.activeSpace, unhold: entry.activeSpace.hold(tabRules) });
      return {
        browser,
        release,
        // holder: the run the page is for (its first page takes a space of
        // its own); for the page context, a tab that reaches its own host.
        newPage: (holder) => this.#newPage(entry, browser, { holder, domainsAllowed, tabRules, holds }),
        // A run marks each use, so that no description stored before it is served again.
        used: () => {
          entry.generation += 1;
        },
        takeActiveTab: (holder) => this.#takeActiveTab(entry, holder, domainsAllowed, holds),
        // The run holder has ended, once ending settles (its pages closed,
        // its last page left as the active tab): its space closes, its cookie
        // changes are carried to the profile. The next hold waits for it.
        endRun: (holder, ending) => this.#endRun(entry, holder, ending),
        // listener({ frameId, url, suggestedFilename }) for each download the
        // browser refuses; returns the function that stops it.
        onDownload: (listener) => this.#downloads.get(browser).listen(listener),
        // The renderer the engine ended a moment ago for its memory, if any:
        // a page that crashes now crashed for it.
        memoryEnded: () =>
          entry.memoryEnded && Date.now() - entry.memoryEnded.at < 5000 ? entry.memoryEnded : undefined,
        leaveActiveTab: (holder, page) => this.#leaveActiveTab(entry, holder, page),
        // The windows that page opens are offered to holder.admitPopup() until disown(page).
        own: (page, holder) => entry.openers.set(page.target()._targetId, { page, holder }),
        disown: (page) => entry.openers.delete(page.target()._targetId),
      };
    } catch (err) {
      release();
      throw err;
    }
  }

  async #launch(profileId, entry) {
    await entry.closing;
    if (!fs.existsSync(this.executablePath)) {
      entry.browser = undefined;
      throw new EngineError(
        `Chromium not found at ${this.executablePath} (install the chromium package or set QUILLET_CHROMIUM)`,
      );
    }
    // A browser that went away is gone with its whole process group before the
    // next one takes the profile's lock.
    await entry.ended;
    const userDataDir = path.join(this.dataFolder, 'Profiles', profileId, 'Browser');
    fs.mkdirSync(userDataDir, { recursive: true, mode: 0o700 });
    lockDownProfile(userDataDir);
    // Chromium makes its files with the process's mask: only the owner may
    // read the profile's cookies and logins.
    process.umask(0o077);
    quietProfile(userDataDir);
    // It serves the default context and Chromium's own traffic, and nobody ever holds it.
    entry.proxy ??= await new FilterProxy({ log: (line) => this.log.info(line) }).start();
    const args = [
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-sync',
      '--disable-crash-reporter',
      ...BROWSER_RULE_FLAGS,
      `--proxy-server=http://${entry.proxy.address}`,
    ];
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
    let workers;
    try {
      // The driver is loaded on first use, so that the application serves
      // javascript tools even where it is not installed.
      ({ browser, workers } = await launchBrowser({
        executablePath: this.executablePath,
        userDataDir,
        args,
        protocolTimeout: 60_000,
        onOversized: ({ bytes }) =>
          this.log.info(
            `[Browser] Dropped a message of ${bytes} bytes from the browser of profile ${profileId}: over the bound`,
          ),
        popups: {
          judge: (targetInfo, sessionId) => this.#judgePopup(entry, entry.current, targetInfo, sessionId),
          refused: ({ targetId }) => this.#closeRefused(entry, targetId),
        },
      }));
    } catch (err) {
      entry.browser = undefined;
      throw new EngineError(`Chromium could not be started: ${err.message.split('\n')[0]}`);
    }
    const pid = browser.process()?.pid;
    if (pid) live.add(pid);
    const stopWatching = pid
      ? watchRenderers(pid, {
          onOver: ({ bytes }) => {
            entry.memoryEnded = { at: Date.now(), bytes };
            this.log.info(
              `[Browser] A renderer of profile ${profileId} used ${Math.round(bytes / 2 ** 20)} MB, over its bound: it was ended`,
            );
          },
        })
      : () => {};
    browser.once('disconnected', stopWatching);
    // Downloads would write to the disk: a browser that cannot be made to
    // refuse them is not used.
    try {
      const downloads = await refuseDownloads(browser);
      downloads.listen(({ url }) =>
        this.log.info(`[Browser] Refused the download of ${redactAddress(url)} (profile ${profileId})`),
      );
      this.#downloads.set(browser, downloads);
    } catch (err) {
      entry.browser = undefined;
      await endProcessGroup(browser.process(), pid);
      throw new EngineError(`Chromium could not be set to refuse downloads: ${err.message}`);
    }
    browser.on('disconnected', () => {
      if (entry.current === browser) entry.ended = endProcessGroup(browser.process(), pid);
      if (entry.browser && entry.current === browser) {
        entry.browser = undefined;
        entry.forget();
        this.log.info(`[Browser] The browser of profile ${profileId} went away; its processes are ended`);
      }
    });
    entry.current = browser;
    let browserSession;
    try {
      browserSession = await browser.target().createCDPSession();
    } catch (err) {
      entry.browser = undefined;
      await endProcessGroup(browser.process(), pid);
      throw new EngineError(`Chromium could not be driven: ${err.message}`);
    }
    entry.browserSession = browserSession;
    try {
      const [initialTab] = await browser.pages();
      entry.emptyClipboard = await clipboardEmptier(initialTab ?? (await browser.newPage()));
    } catch (err) {
      entry.browser = undefined;
      await endProcessGroup(browser.process(), pid);
      throw new EngineError(`Chromium's clipboard could not be reached: ${err.message}`);
    }
    const log = (line) => this.log.info(line);
    const prepare = (browserContextId) => this.#downloads.get(browser).refuseIn(browserContextId);
    const stopWorkers = (browserContextId) => workers.stop(browserContextId);
    entry.pages = new SpacePool(browser, () => readySpace(browser, browserSession, { log, prepare, stopWorkers }));
    this.log.info(`[Browser] Chromium started for profile ${profileId} in ${Date.now() - started} ms (pid ${pid})`);
    return browser;
  }

  // A window that a page opened, held before its first request (popup-gate.mjs).
  // The run whose page opened it may take it as one of its pages
  // (holder.admitPopup, given how to reach the page once it is let go: its
  // driver's page exists only then). Otherwise nothing it asks for leaves (its
  // session holds every request) and it is closed.
  async #judgePopup(entry, browser, targetInfo, sessionId) {
    const opener = entry.openers.get(targetInfo.openerId);
    if (opener?.holder.admitPopup(opener.page, () => this.#popupPage(entry, browser, targetInfo, opener.page)))
      return true;
    if (!opener) this.log.info('[Browser] Closed a window opened by a page that no run holds, before it loaded');
    // puppeteer keeps its connection as _connection and the sessions it attached by their ids.
    const session = browser?._connection?._session(sessionId);
    if (!session) throw new EngineError("the window's session is not known");
    // Closing the window drops its session's hold on a request already held,
    // which would then go out: it is closed once its first request has failed.
    const failed = new Promise((resolve) => {
      session.on('Fetch.requestPaused', ({ requestId }) =>
        session
          .send('Fetch.failRequest', { requestId, errorReason: 'BlockedByClient' })
          .catch(() => {})
          .then(resolve),
      );
    });
    await session.send('Fetch.enable', { patterns: [{ urlPattern: '*' }] });
    entry.refusedWindows.set(targetInfo.targetId, failed);
    return false;
  }

  // A window refused (#judgePopup): closed once its first request has failed,
  // or after a while if it asked for nothing.
  async #closeRefused(entry, targetId) {
    const failed = entry.refusedWindows.get(targetId);
    entry.refusedWindows.delete(targetId);
    let timer;
    await Promise.race([failed, new Promise((resolve) => (timer = setTimeout(resolve, REFUSED_WINDOW_MS)))]);
    clearTimeout(timer);
    await entry.browserSession?.send('Target.closeTarget', { targetId }).catch(() => {});
  }

  // The driver's page of a window let in, in its opener's space.
  // A window whose page cannot be had is closed.
  async #popupPage(entry, browser, targetInfo, opener) {
    try {
      // puppeteer keeps a target's protocol id as _targetId.
      const target = await browser.waitForTarget((candidate) => candidate._targetId === targetInfo.targetId, {
        timeout: POPUP_PAGE_MS,
      });
      const page = await target.page();
      if (!page) throw new EngineError('the window has no page');
      entry.spaceOf.set(page, entry.spaceOf.get(opener));
      return page;
    } catch (err) {
      await entry.browserSession?.send('Target.closeTarget', { targetId: targetInfo.targetId }).catch(() => {});
      throw err;
    }
  }

  // A run's page: its first comes with a space of its own, taken from those
  // kept ready, the others are made in that space. The page context's new
  // tab gets a space too, which becomes the active tab's.
  async #newPage(entry, browser, { holder, domainsAllowed, tabRules, holds }) {
    if (entry.current !== browser || !entry.pages) throw new EngineError('the browser has gone');
    const run = holder === undefined ? undefined : entry.runs.get(holder);
    if (run) {
      await run.ready;
      const page = await run.space.newPage();
      entry.spaceOf.set(page, run.space);
      return page;
    }
    const taking = (async () => {
      const { space, page } = await entry.pages.take();
      const noted = (what) => (err) => this.log.info(`[Browser] Could not ${what} for a run: ${err.message}`);
      await Promise.all([
        space.carryIn().catch(noted("carry the profile's cookies")),
        holder === undefined ? undefined : entry.emptyClipboard?.().catch(noted('empty the clipboard')),
      ]);
      return { space, page };
    })();
    if (holder !== undefined) {
      const started = { ready: taking.then(() => {}), space: undefined, unhold: () => {} };
      entry.runs.set(holder, started);
    }
    let taken;
    try {
      taken = await taking;
    } catch (err) {
      if (holder !== undefined) entry.runs.delete(holder);
      throw err;
    }
    const { space, page } = taken;
    entry.spaceOf.set(page, space);
    if (holder !== undefined) {
      Object.assign(entry.runs.get(holder) ?? {}, { space, unhold: space.hold(domainsAllowed) });
      if (!entry.runs.has(holder)) {
        // The run ended while its space was being made.
        await space.close();
        throw new EngineError('the run has ended');
      }
    } else {
      holds.push({ space, unhold: space.hold(tabRules ?? []) });
    }
    return page;
  }

  async #endRun(entry, holder, ending) {
    const work = (async () => {
      await ending?.catch(() => {});
      const run = entry.runs.get(holder);
      entry.runs.delete(holder);
      if (!run) return;
      await run.ready?.catch(() => {});
      run.unhold();
      if (run.space) await this.#settle(entry, run.space);
      // After the space's cookies are out: Chromium was seen to hold the
      // reading of a context's cookies for a minute after a copy.
      await entry
        .emptyClipboard?.()
        .catch((err) => this.log.info(`[Browser] Could not empty the clipboard after a run: ${err.message}`));
    })();
    const previous = entry.clearing ?? Promise.resolve();
    entry.clearing = previous
      .then(() => work)
      .catch((err) => this.log.info(`[Browser] Could not clear what a run left: ${err.message}`));
    return entry.clearing;
  }

  // A space nobody holds any more: the active tab's is kept, cut off, with
  // what a run's code could have left to act later cleared (clear); any
  // other closes.
  #settle(entry, space, { clear = true } = {}) {
    if (space.held) return Promise.resolve();
    const work =
      space === entry.activeSpace
        ? space.carryOut().then(() => (clear ? space.clearLeftovers() : undefined))
        : (entry.retired.delete(space), space.close());
    work.catch((err) => this.log.info(`[Browser] Could not settle a run's space: ${err.message}`));
    const previous = entry.clearing ?? Promise.resolve();
    entry.clearing = previous.then(() => work).catch(() => {});
    return work.catch(() => {});
  }

  // Starts the profile's browser ahead of its first use, with its ready pages;
  // it closes when idle like any other. A failure is logged, and the first
  // request that needs the browser tries again.
  prestart(profileId) {
    this.acquire(profileId).then(
      ({ release }) => release(),
      (err) =>
        this.log.info(`[Browser] Could not start the browser of profile ${profileId} ahead of use: ${err.message}`),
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
    // The closing browser's own "disconnected" must not clear a browser launched meanwhile.
    entry.current = undefined;
    // Their cookie changes reach the profile before it closes.
    const spaces = [entry.activeSpace, ...[...entry.runs.values()].map((run) => run.space)].filter(Boolean);
    await Promise.race([
      Promise.all(spaces.map((space) => space.carryOut().catch(() => {}))),
      new Promise((resolve) => setTimeout(resolve, 2000)),
    ]);
    entry.forget();
    clearTimeout(entry.timer);
    // Taken now: a browser started meanwhile gets a proxy of its own.
    const { proxy } = entry;
    entry.proxy = undefined;
    if (pending) {
      // A browser started for the profile meanwhile waits for this one to end:
      // until then it holds the profile's folder.
      entry.closing = this.#end(pending);
      await entry.closing;
    }
    await proxy?.close();
  }

  async #end(pending) {
    const browser = await pending.catch(() => undefined);
    if (!browser) return;
    const child = browser.process();
    const pid = child?.pid;
    // Chromium writes the profile's cookies as it exits: it is given the time.
    const exited =
      child && child.exitCode === null && child.signalCode === null
        ? new Promise((resolve) => child.once('exit', resolve))
        : Promise.resolve();
    await Promise.race([
      browser
        .close()
        .catch(() => {})
        .then(() => exited),
      new Promise((resolve) => setTimeout(resolve, 5000)),
    ]);
    await endProcessGroup(child, pid);
  }

  // The profile's active tab: the page that get_page_context describes and
  // that a run may take with pages.active(). One run holds it at a time.
  activeTab(profileId) {
    const page = this.#profiles.get(profileId)?.activeTab;
    return page && !page.isClosed() ? page : undefined;
  }

  // Whether a run holds the active tab now.
  activeTabHeld(profileId) {
    return this.#profiles.get(profileId)?.activeHolder !== undefined;
  }

  // page undefined: the profile has no active tab any more.
  setActiveTab(profileId, page) {
    const entry = this.#entry(profileId);
    entry.activeTab = page;
    entry.activeHolder = undefined;
    this.#makeActiveSpace(entry, page && entry.spaceOf.get(page));
  }

  // The space of the active tab; the one before is closed once nobody holds it.
  #makeActiveSpace(entry, space) {
    const previous = entry.activeSpace;
    entry.activeSpace = space;
    if (previous && previous !== space) {
      entry.retired.add(previous);
      this.#settle(entry, previous);
    }
  }

  // How many times runs have used the profile's browser: a description
  // stored at another count may be out of date.
  generation(profileId) {
    return this.#profiles.get(profileId)?.generation ?? 0;
  }

  // The run's own rules hold for the active tab's whole space while it holds it.
  #takeActiveTab(entry, holder, domainsAllowed, holds) {
    const page = entry.activeTab && !entry.activeTab.isClosed() ? entry.activeTab : undefined;
    if (!page) return undefined;
    if (entry.activeHolder !== undefined && entry.activeHolder !== holder) {
      throw new EngineError('the active tab is held by another running tool');
    }
    entry.activeHolder = holder;
    if (entry.activeSpace) holds.push({ space: entry.activeSpace, unhold: entry.activeSpace.hold(domainsAllowed) });
    return page;
  }

  // When a run ends, the last page it held stays open as the active tab and
  // the one before is closed, unless another run holds it (that run closes it).
  async #leaveActiveTab(entry, holder, page) {
    if (entry.activeHolder === holder) entry.activeHolder = undefined;
    if (!page || page.isClosed() || entry.current?.connected !== true) return false;
    const previous = entry.activeTab;
    entry.activeTab = page;
    if (previous && previous !== page && entry.activeHolder === undefined && !previous.isClosed()) {
      await previous.close().catch(() => {});
    }
    if (previous !== page) {
      entry.activeHolder = undefined;
      this.#makeActiveSpace(entry, entry.spaceOf.get(page));
    }
    return true;
  }

  running(profileId) {
    return this.#profiles.get(profileId)?.browser !== undefined;
  }

  async closeAll() {
    await Promise.all([...this.#profiles.values()].map((entry) => this.#close(entry)));
  }
}

// The rules of a tab that get_page_context describes: its own host alone.
function tabHostRules(address) {
  try {
    const url = new URL(address);
    if (url.protocol === 'http:' || url.protocol === 'https:') return [url.hostname];
  } catch {
    // No address: the tab reaches nothing.
  }
  return [];
}
