// The pages of one puppeteer run, held on the application's side: the tool's
// process drives them through proxies and never reaches the browser itself.
// This file keeps the run's table of pages and their life: a page is made (or
// the active tab taken) under a hold of the profile's browser, put under the
// run's rules, and closed, or left as the active tab, when the run ends. The
// run holds at most concurrencyLevel pages at once (16 whatever it says). A
// window its pages open is held before it loads (popup-gate.mjs): it becomes
// one of the run's pages, within that bound, when its opener has a "popup"
// listener, and is closed otherwise.
// What the run asks of a page is carried out by page-methods.mjs, its
// navigations by page-navigation.mjs, its events by page-events.mjs and its
// element handles by page-handles.mjs.
import { pageOriginsProblem } from '../rules/frame-origins.mjs';
import { MAX_PAGES_PER_RUN, checkMessageSize } from './page-limits.mjs';
import { PageOperationError } from './page-error.mjs';
import { RENDERER_BOUND_BYTES } from '../engine/renderer-memory.mjs';
import { PageEvents, responseSnapshot } from './page-events.mjs';
import { guardPage } from '../rules/page-guard.mjs';
import { HandleTable } from './page-handles.mjs';
import { carryOut } from './page-methods.mjs';
import { navigate, noteBlocked, refuse } from './page-navigation.mjs';
import { redactAddress } from '../../secret-names.mjs';

async function closeEntry(entry) {
  entry.stopDownloads?.();
  if (entry.page) entry.lease?.disown?.(entry.page);
  try {
    if (entry.page && !entry.page.isClosed()) await entry.page.close();
  } catch {
    // The browser has gone; nothing is left to close.
  } finally {
    entry.lease?.release();
  }
}

// Settles, failing, when the page's renderer ends.
function crashWatch() {
  const crash = { error: undefined };
  crash.happened = new Promise((resolve, reject) => {
    crash.fail = reject;
  });
  crash.happened.catch(() => {});
  return crash;
}

export class PageHost {
  #pages = new Map();
  #nextId = 1;
  #closed = false;
  #acquire;
  #events;
  // A lease of the run's, through which its end reaches the engine.
  #lease;

  // acquire() -> Promise of a lease of the profile's browser (engine.mjs),
  // held until its release(). emit(event, sent): sends an event to the tool's
  // process and calls sent once it has been written.
  constructor({ acquire, domainsAllowed, concurrencyLevel, emit, log, label }) {
    this.#acquire = acquire;
    this.domainsAllowed = domainsAllowed ?? [];
    this.concurrencyLevel = Math.min(MAX_PAGES_PER_RUN, Math.max(1, Math.floor(Number(concurrencyLevel) || 1)));
    this.#events = new PageEvents({ emit, log, label });
    this.handles = new HandleTable({ log, label });
    this.log = log;
    this.label = label;
  }

  // Sends a page event to the tool's process, queued while it reads slowly.
  emit(event) {
    this.#events.emit(event);
  }

  async handle(op, args = {}) {
    if (this.#closed) throw new PageOperationError('the run has ended');
    switch (op) {
      case 'create':
        return this.#create();
      case 'active':
        return this.#active();
      case 'call': {
        const entry = this.#page(args.pageId);
        entry.lease.used();
        const method = String(args.method);
        const callArgs = checkMessageSize(args.args ?? [], `the argument list of ${method}()`);
        if (entry.crash.error) throw entry.crash.error;
        await this.#toFront(entry);
        const result = await Promise.race([
          carryOut(this, entry, { target: args.target ?? null, method, args: callArgs, frame: args.frame ?? null }),
          entry.crash.happened,
        ]);
        return checkMessageSize(result, `the result of ${method}()`);
      }
      case 'subscribe':
        return this.#events.subscribe(this.#page(args.pageId), String(args.event));
      case 'body':
        return this.#events.body(this.#page(args.pageId), args.requestId);
      case 'close':
        return this.#close(args.pageId);
      default:
        throw new PageOperationError(`unknown page operation: ${op}`);
    }
  }

  // A navigation of the entry's page (page-navigation.mjs), answered with its
  // response as the tool sees it.
  navigate(entry, work, { earlier = false } = {}) {
    return navigate(entry, work, {
      earlier,
      snapshot: (response) => responseSnapshot(response, this.#events.requestId(entry, response.request())),
    });
  }

  // A window a page opens as a tab hides its opener's tab, and a hidden tab
  // draws no frames for clicks and screenshots to wait for: the page that is
  // asked for something is brought to the front of the tabs it shares. Which
  // tab is in front is known only after bringing one there (front), until a
  // page of them opens another window.
  async #toFront(entry) {
    if (!entry.tabs || entry.tabs.front === entry) return;
    await entry.page.bringToFront();
    entry.tabs.front = entry;
  }

  #page(pageId) {
    const entry = this.#pages.get(pageId);
    if (!entry) throw new PageOperationError('the page has been closed');
    return entry;
  }

  #newEntry() {
    if (this.#pages.size >= this.concurrencyLevel) {
      throw new PageOperationError(
        `this tool may hold ${this.concurrencyLevel} page(s) at once (metadata.concurrencyLevel): close one before opening another`,
      );
    }
    const pageId = String(this.#nextId++);
    const entry = {
      pageId,
      page: undefined,
      lease: undefined,
      requests: new Map(),
      requestIds: new WeakMap(),
      nextRequest: 1,
      subscribed: new Set(),
      listeners: [],
      handles: new Map(),
      nextHandle: 1,
      droppedThrough: 0,
      blocked: undefined,
      events: { second: 0, count: 0, slowed: false },
      crash: crashWatch(),
      // The run's pages that may show as tabs of one window with this one:
      // { front: the one brought to the front last, if still there }.
      tabs: undefined,
    };
    this.#pages.set(pageId, entry);
    return entry;
  }

  // The run's own rules go on the page for as long as the run holds it.
  async #adopt(entry) {
    const { page } = entry;
    await guardPage(page, {
      domainsAllowed: this.domainsAllowed,
      onBlocked: (url, problem, request) => {
        noteBlocked(entry, url, problem);
        this.log.info(`[Browser] ${this.label}: refused ${redactAddress(url)}: ${problem}`);
        // A click, a form or a script that leads the page away: the run's
        // navigation fails with the reason, not on the error page.
        if (request.isNavigationRequest() && request.frame() === entry.page.mainFrame()) {
          refuse(entry, new PageOperationError(`navigation blocked: ${url} refused: ${problem}`), { errorPage: true });
        }
      },
      requestId: (request) => this.#events.requestId(entry, request),
    });
    this.#events.watch(entry);
    entry.lease.own?.(page, this);
    // A page whose renderer ends fails what the run asks of it, and is never left as the active tab.
    const crashed = () => {
      const over = entry.lease.memoryEnded();
      entry.crash.error = new PageOperationError(
        over
          ? `the page used ${Math.round(over.bytes / 2 ** 20)} MB of memory, over the bound of ${RENDERER_BOUND_BYTES / 2 ** 20} MB: its renderer was ended and the page is closed`
          : 'the page crashed: its renderer ended',
      );
      entry.crash.fail(entry.crash.error);
      refuse(entry, entry.crash.error);
    };
    page.on('error', crashed);
    entry.listeners.push(['error', crashed]);
    entry.stopDownloads = entry.lease.onDownload((download) => this.#downloaded(entry, download));
    if (this.#closed) throw new PageOperationError('the run has ended');
  }

  // A window one of the run's pages opened, held before its first request.
  // It is let in (true) as a page of the run when the opener listens for
  // "popup" and the run has room for it; its driver's page comes from
  // pageOf() once it is let go. Otherwise it is closed before it loads.
  admitPopup(openerPage, pageOf) {
    const opener = [...this.#pages.values()].find((entry) => entry.page === openerPage);
    // The window may show as a tab in front of its opener's, let in or not.
    if (opener) {
      opener.tabs ??= { front: undefined };
      opener.tabs.front = undefined;
    }
    let reason;
    if (this.#closed || !opener) reason = 'the run has ended';
    else if (!opener.subscribed.has('popup')) reason = 'its page has no page.on("popup") listener';
    else if (this.#pages.size >= this.concurrencyLevel)
      reason = `the run holds ${this.#pages.size} page(s), its bound (metadata.concurrencyLevel)`;
    if (reason) {
      this.log.info(`[Browser] ${this.label}: closed a window that its page opened, before it loaded: ${reason}`);
      return false;
    }
    this.#takePopup(opener, this.#newEntry(), pageOf);
    return true;
  }

  async #takePopup(opener, entry, pageOf) {
    const stillHeld = () => {
      if (this.#closed || !this.#pages.has(entry.pageId)) throw new PageOperationError('the run has ended');
    };
    try {
      entry.lease = await this.#acquire();
      entry.lease.used();
      entry.page = await pageOf();
      stillHeld();
      await this.#adopt(entry);
      stillHeld();
      entry.tabs = opener.tabs;
      // A window that closes itself gives its place back.
      const closed = () => this.#close(entry.pageId).catch(() => {});
      entry.listeners.push(['close', closed]);
      entry.page.on('close', closed);
      this.emit({ pageId: opener.pageId, event: 'popup', payload: { pageId: entry.pageId, url: entry.page.url() } });
    } catch (err) {
      this.#pages.delete(entry.pageId);
      this.log.info(`[Browser] ${this.label}: could not take a window its page opened: ${err.message}`);
      await closeEntry(entry);
    }
  }

  async #create() {
    const entry = this.#newEntry();
    try {
      entry.lease = await this.#acquire();
      entry.lease.used();
      entry.page = await entry.lease.newPage(this);
      this.#lease ??= entry.lease;
      await this.#adopt(entry);
    } catch (err) {
      // The run may have ended while the page was being made: it is closed here.
      this.#pages.delete(entry.pageId);
      await closeEntry(entry);
      throw err;
    }
    return { pageId: entry.pageId };
  }

  // The profile's active tab, held by this run until it ends; null when there
  // is none. A tab that shows a host the run may not load is refused.
  async #active() {
    for (const entry of this.#pages.values()) if (entry.active) return { pageId: entry.pageId, url: entry.page.url() };
    const entry = this.#newEntry();
    try {
      entry.lease = await this.#acquire();
      const page = entry.lease.takeActiveTab(this);
      if (!page) {
        this.#pages.delete(entry.pageId);
        entry.lease.release();
        return null;
      }
      entry.active = true;
      const address = page.url();
      const problem = await pageOriginsProblem(page, this.domainsAllowed);
      if (problem)
        throw new PageOperationError(`the active tab shows ${address}, which this tool may not use: ${problem}`);
      entry.lease.used();
      entry.page = page;
      await this.#adopt(entry);
    } catch (err) {
      this.#pages.delete(entry.pageId);
      entry.stopDownloads?.();
      entry.lease?.leaveActiveTab(this, undefined);
      entry.lease?.release();
      if (err instanceof PageOperationError) throw err;
      throw new PageOperationError(err.message);
    }
    return { pageId: entry.pageId, url: entry.page.url() };
  }

  // A download that the browser refused: when one of this page's frames
  // started it, the navigation the run waits for fails with it (or the next
  // waitForNavigation does), and the run's download listeners hear of it.
  #downloaded(entry, { frameId, url, suggestedFilename }) {
    // puppeteer keeps a frame's protocol id as _id.
    if (!entry.page.frames().some((frame) => frame._id === frameId)) return;
    this.log.info(`[Browser] ${this.label}: refused the download of ${redactAddress(url)}`);
    refuse(
      entry,
      new PageOperationError(
        `download refused: ${url} (${JSON.stringify(suggestedFilename)}) is not saved: a tool's pages save no files`,
      ),
    );
    if (entry.subscribed.has('download'))
      this.emit({ pageId: entry.pageId, event: 'download', payload: { url, suggestedFilename } });
  }

  async #close(pageId) {
    const entry = this.#pages.get(pageId);
    if (!entry) return true;
    this.#pages.delete(pageId);
    if (entry.tabs?.front === entry) entry.tabs.front = undefined;
    if (entry.active) await entry.lease.leaveActiveTab(this, undefined);
    this.handles.forgetPage(entry);
    await closeEntry(entry);
    return true;
  }

  // Ends the run's hold on its pages; later operations fail. The last page
  // the run held and did not close becomes the profile's active tab, under
  // the page context's rules again; the others are closed.
  async closeAll() {
    this.#closed = true;
    const ending = this.#closeAll();
    // The engine hears of the end at once: the next run waits for this one's cookies.
    this.#lease?.endRun(this, ending);
    await ending;
  }

  async #closeAll() {
    const kept = [...this.#pages.values()]
      .filter((entry) => entry.page && !entry.page.isClosed() && !entry.crash.error)
      .at(-1);
    if (kept) {
      this.#pages.delete(kept.pageId);
      try {
        for (const [name, handler] of kept.listeners) kept.page.off(name, handler);
        kept.lease.disown?.(kept.page);
        kept.stopDownloads?.();
        await guardPage(kept.page, { domainsAllowed: undefined });
        if (!(await kept.lease.leaveActiveTab(this, kept.page))) await closeEntry(kept);
      } catch {
        await closeEntry(kept);
      } finally {
        kept.lease.release();
      }
    }
    await Promise.all([...this.#pages.keys()].map((pageId) => this.#close(pageId)));
  }
}
