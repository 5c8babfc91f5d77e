// The pages of one puppeteer run, held on the application's side: the tool's
// process drives them through proxies and never reaches the browser itself.
// Every load passes the navigation rules, the run holds at most
// concurrencyLevel pages at once (16 whatever it says), what crosses between
// the tool and its pages is bounded (page-bounds.mjs), and every page it
// opened is closed when the run ends.
import { loadProblem } from './nav-rules.mjs';
import {
  MAX_HANDLES_PER_RUN, MAX_PAGES_PER_RUN, MAX_PAGE_MESSAGE_BYTES, MAX_QUEUED_EVENTS,
  checkCapture, checkMessageSize, checkViewport,
} from './page-bounds.mjs';

// Recent requests whose bodies a tool may still read, per page.
const KEPT_REQUESTS = 500;
// A page may flood its events (a console loop, a request storm): past this many
// in one second, the rest of that second's events of the page are dropped, and
// its scripts are slowed down as below for the rest of the run. Every page
// shares the application's one connection to the browser, so a flood would
// otherwise hold up the other runs' page operations behind it.
export const MAX_EVENTS_PER_SECOND = 500;
const FLOOD_SLOWDOWN = 50;
const EVENTS = new Set(['request', 'requestfinished', 'requestfailed', 'response', 'console', 'pageerror',
  'load', 'domcontentloaded', 'close', 'framenavigated', 'download']);
const GOTO_OPTIONS = ['waitUntil', 'timeout', 'referer'];
const WAIT_OPTIONS = ['waitUntil', 'timeout', 'idleTime', 'concurrency', 'visible', 'hidden', 'polling'];
const CLICK_OPTIONS = ['button', 'clickCount', 'count', 'delay', 'offset'];
const SCREENSHOT_OPTIONS = ['type', 'quality', 'fullPage', 'clip', 'omitBackground', 'captureBeyondViewport', 'optimizeForSpeed'];
// Page events handed to the tool's process and not yet written to it.
const EVENTS_IN_FLIGHT = 64;
// How long a navigation that a download aborted waits for the browser's
// announcement of that download, which comes a moment after.
const DOWNLOAD_ANNOUNCE_MS = 1000;

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class PageOperationError extends Error {}


function pick(options, keys) {
  if (options === null || typeof options !== 'object') return undefined;
  const copy = {};
  for (const key of keys) if (options[key] !== undefined) copy[key] = options[key];
  return copy;
}

// The tool's page function: its text goes to the page as puppeteer sends any
// function, and it is never compiled or run on this side.
function pageFunction(described, { elementFirst = false } = {}) {
  if (described?.fn !== undefined) {
    const fn = () => {};
    fn.toString = () => String(described.fn);
    return fn;
  }
  if (typeof described?.expr === 'string') {
    if (!elementFirst) return described.expr;
    // $eval with a string: the string is the function's text.
    const fn = () => {};
    fn.toString = () => described.expr;
    return fn;
  }
  throw new PageOperationError('a page function must be a function or a string');
}

function responseSnapshot(response, id) {
  if (!response) return null;
  return {
    id,
    url: response.url(),
    status: response.status(),
    statusText: response.statusText(),
    headers: response.headers(),
    fromCache: response.fromCache(),
  };
}

export class PageHost {
  #pages = new Map();
  #nextId = 1;
  #closed = false;
  #acquire;
  #emit;
  // Element handles of all the run's pages, oldest first.
  #handleOrder = new Map();
  #droppedHandles = 0;
  #events = [];
  #eventsInFlight = 0;
  #droppedEvents = 0;

  // acquire() -> Promise of { newPage, release }: the profile's browser, held
  // until release. emit(event, sent): sends an event to the tool's process and
  // calls sent once it has been written.
  constructor({ acquire, domainsAllowed, concurrencyLevel, emit, log, label }) {
    this.#acquire = acquire;
    this.domainsAllowed = domainsAllowed ?? [];
    this.concurrencyLevel = Math.min(MAX_PAGES_PER_RUN, Math.max(1, Math.floor(Number(concurrencyLevel) || 1)));
    this.#emit = emit;
    this.log = log;
    this.label = label;
  }

  // Events wait here while the tool's process reads slowly; past the bound the
  // oldest are dropped, and the run is told by a console warning and the log.
  emit(event) {
    this.#events.push(event);
    if (this.#events.length > MAX_QUEUED_EVENTS) {
      this.#events.shift();
      this.#droppedEvents++;
    }
    this.#pumpEvents();
  }

  #pumpEvents() {
    while (this.#eventsInFlight < EVENTS_IN_FLIGHT && this.#events.length > 0) {
      if (this.#droppedEvents > 0) {
        const text = `${this.#droppedEvents} page event(s) were dropped: a run keeps at most ${MAX_QUEUED_EVENTS} waiting`;
        this.log.info(`[Browser] ${this.label}: ${text}`);
        this.#events.unshift({ pageId: this.#events[0].pageId, event: 'console', payload: { type: 'warn', text, location: {} } });
        this.#droppedEvents = 0;
      }
      this.#eventsInFlight++;
      this.#emit(this.#events.shift(), () => {
        this.#eventsInFlight--;
        this.#pumpEvents();
      });
    }
  }

  get openPages() {
    return this.#pages.size;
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
        entry.used?.();
        const method = String(args.method);
        const callArgs = checkMessageSize(args.args ?? [], `the argument list of ${method}()`);
        const result = await this.#call(entry, args.target ?? null, method, callArgs, args.frame ?? null);
        return checkMessageSize(result, `the result of ${method}()`);
      }
      case 'subscribe':
        return this.#subscribe(this.#page(args.pageId), String(args.event));
      case 'body':
        return this.#body(this.#page(args.pageId), args.requestId);
      case 'close':
        return this.#close(args.pageId);
      default:
        throw new PageOperationError(`unknown page operation: ${op}`);
    }
  }

  #page(pageId) {
    const entry = this.#pages.get(pageId);
    if (!entry) throw new PageOperationError('the page has been closed');
    return entry;
  }

  #newEntry() {
    if (this.#pages.size >= this.concurrencyLevel) {
      throw new PageOperationError(`this tool may hold ${this.concurrencyLevel} page(s) at once (metadata.concurrencyLevel): close one before opening another`);
    }
    const pageId = String(this.#nextId++);
    const entry = { pageId, page: undefined, release: undefined, used: undefined, lease: undefined, requests: new Map(),
      requestIds: new WeakMap(), nextRequest: 1, subscribed: new Set(), listeners: [], handles: new Map(), nextHandle: 1,
      droppedThrough: 0, blocked: undefined, events: { second: 0, count: 0, slowed: false } };
    this.#pages.set(pageId, entry);
    return entry;
  }

  // The run's own rules go on the page for as long as the run holds it.
  async #adopt(entry) {
    const { page, pageId } = entry;
    await guardPage(page, {
      domainsAllowed: this.domainsAllowed,
      onBlocked: (url, problem, request) => {
        entry.blocked = { url, problem };
        this.log.info(`[Browser] ${this.label}: refused ${url}: ${problem}`);
        // A click, a form or a script that leads the page away: the run's
        // navigation fails with the reason, not on the error page.
        if (request.isNavigationRequest() && request.frame() === entry.page.mainFrame()) {
          this.#refuse(entry, new PageOperationError(`navigation blocked: ${url} refused: ${problem}`), { errorPage: true });
        }
      },
      requestId: (request) => this.#requestId(entry, request),
    });
    entry.onNavigated = (frame) => {
      if (frame === page.mainFrame()) this.emit({ pageId, event: 'address', payload: frame.url() });
    };
    entry.listeners.push(['framenavigated', entry.onNavigated]);
    page.on('framenavigated', entry.onNavigated);
    // Console lines are counted whether or not the tool listens to them. The
    // tool gets their text alone, so the objects they name are let go in the page.
    const onConsole = (message) => {
      this.#count(entry);
      for (const arg of message.args()) arg.dispose().catch(() => {});
    };
    entry.listeners.push(['console', onConsole]);
    page.on('console', onConsole);
    entry.stopDownloads = entry.lease.onDownload((download) => this.#downloaded(entry, download));
    if (this.#closed) throw new PageOperationError('the run has ended');
  }

  async #create() {
    const entry = this.#newEntry();
    try {
      const lease = await this.#acquire();
      entry.release = lease.release;
      entry.lease = lease;
      entry.used = lease.used;
      entry.used?.();
      entry.page = await lease.newPage();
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
      const lease = await this.#acquire();
      entry.release = lease.release;
      entry.lease = lease;
      entry.used = lease.used;
      const page = lease.takeActiveTab(this);
      if (!page) {
        this.#pages.delete(entry.pageId);
        entry.release();
        return null;
      }
      entry.active = true;
      const address = page.url();
      const problem = address === 'about:blank' ? undefined : loadProblem(address, { domainsAllowed: this.domainsAllowed });
      if (problem) throw new PageOperationError(`the active tab shows ${address}, which this tool may not use: ${problem}`);
      entry.used?.();
      entry.page = page;
      await this.#adopt(entry);
    } catch (err) {
      this.#pages.delete(entry.pageId);
      entry.lease?.leaveActiveTab?.(this, undefined);
      entry.release?.();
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
    this.log.info(`[Browser] ${this.label}: refused the download of ${url}`);
    this.#refuse(entry, new PageOperationError(`download refused: ${url} (${JSON.stringify(suggestedFilename)}) is not saved: a tool's pages save no files`));
    if (entry.subscribed.has('download')) this.emit({ pageId: entry.pageId, event: 'download', payload: { url, suggestedFilename } });
  }

  #requestId(entry, request) {
    let id = entry.requestIds.get(request);
    if (id === undefined) {
      id = String(entry.nextRequest++);
      entry.requestIds.set(request, id);
      entry.requests.set(id, request);
      if (entry.requests.size > KEPT_REQUESTS) entry.requests.delete(entry.requests.keys().next().value);
    }
    return id;
  }

  #requestSnapshot(entry, request) {
    const id = this.#requestId(entry, request);
    return {
      id,
      url: request.url(),
      method: request.method(),
      headers: request.headers(),
      resourceType: request.resourceType(),
      isNavigationRequest: request.isNavigationRequest(),
      postData: request.postData() ?? null,
      failure: request.failure()?.errorText ?? null,
      response: responseSnapshot(request.response(), id),
    };
  }

  #subscribe(entry, event) {
    if (!EVENTS.has(event)) throw new PageOperationError(`page.on("${event}") is not offered; events: ${[...EVENTS].join(', ')}`);
    if (entry.subscribed.has(event)) return true;
    entry.subscribed.add(event);
    // describe() makes the payload, only for an event that is sent. Console
    // lines have been counted already.
    const send = (describe) => {
      if (event === 'console' ? entry.events.count > MAX_EVENTS_PER_SECOND : this.#count(entry)) return;
      this.emit({ pageId: entry.pageId, event, payload: describe() });
    };
    // Recorded, so that a page the run leaves as the active tab stops reporting to it.
    const page = { on: (name, handler) => entry.listeners.push([name, handler]) && entry.page.on(name, handler) };
    switch (event) {
      case 'request': case 'requestfinished': case 'requestfailed':
        page.on(event, (request) => send(() => this.#requestSnapshot(entry, request)));
        break;
      case 'response':
        page.on(event, (response) => send(() => this.#requestSnapshot(entry, response.request())));
        break;
      case 'console':
        page.on(event, (message) => send(() => ({ type: message.type(), text: message.text(), location: message.location() })));
        break;
      case 'pageerror':
        page.on(event, (err) => send(() => ({ name: err?.name ?? 'Error', message: err?.message ?? String(err) })));
        break;
      case 'framenavigated':
        page.on(event, (frame) => send(() => ({ url: frame.url(), main: frame === entry.page.mainFrame() })));
        break;
      case 'download':
        // Sent by #downloaded, from the browser's announcement.
        break;
      default:
        page.on(event, () => send(() => null));
    }
    return true;
  }

  // Counts one event of the page; true when it is past the bound of this second.
  #count(entry) {
    const { events } = entry;
    const second = Math.floor(Date.now() / 1000);
    if (events.second !== second) {
      events.second = second;
      events.count = 0;
    }
    events.count += 1;
    if (events.count <= MAX_EVENTS_PER_SECOND) return false;
    if (!events.slowed) {
      events.slowed = true;
      this.log.info(`[Browser] ${this.label}: a page floods its events: past ${MAX_EVENTS_PER_SECOND} a second they are dropped, and its scripts now run ${FLOOD_SLOWDOWN} times slower`);
      entry.page.emulateCPUThrottling(FLOOD_SLOWDOWN).catch(() => {});
    }
    return true;
  }

  async #body(entry, requestId) {
    const request = entry.requests.get(String(requestId));
    if (!request) throw new PageOperationError('the response body is no longer available');
    const response = request.response();
    if (!response) throw new PageOperationError('the request has no response');
    const body = await response.buffer();
    // Sent as base64, a third larger.
    if (body.length > (MAX_PAGE_MESSAGE_BYTES / 4) * 3) {
      throw new PageOperationError(`the response body is too large: ${body.length} bytes, the limit is ${(MAX_PAGE_MESSAGE_BYTES / 4) * 3}`);
    }
    return { base64: body.toString('base64') };
  }

  async #close(pageId) {
    const entry = this.#pages.get(pageId);
    if (!entry) return true;
    this.#pages.delete(pageId);
    if (entry.active) await entry.lease.leaveActiveTab(this, undefined);
    for (const handleId of entry.handles.keys()) this.#handleOrder.delete(`${pageId}:${handleId}`);
    await closeEntry(entry);
    return true;
  }

  // Ends the run's hold on its pages; later operations fail. The last page
  // the run held and did not close becomes the profile's active tab, under
  // the page context's rules again; the others are closed.
  async closeAll() {
    this.#closed = true;
    const kept = [...this.#pages.values()].filter((entry) => entry.page && !entry.page.isClosed()).at(-1);
    if (kept) {
      this.#pages.delete(kept.pageId);
      try {
        for (const [name, handler] of kept.listeners) kept.page.off(name, handler);
        kept.stopDownloads?.();
        await guardPage(kept.page, { domainsAllowed: undefined });
        if (!(await kept.lease.leaveActiveTab(this, kept.page))) await closeEntry(kept);
      } catch {
        await closeEntry(kept);
      } finally {
        kept.release?.();
      }
    }
    await Promise.all([...this.#pages.keys()].map((pageId) => this.#close(pageId)));
  }

  #navigationError(entry, err) {
    if (entry.blocked && /ERR_ACCESS_DENIED|ERR_BLOCKED/.test(err.message)) {
      const { url, problem } = entry.blocked;
      return new PageOperationError(`navigation blocked: ${url} refused: ${problem}`);
    }
    return err;
  }

  // A navigation of the page refused by the rules: the
  // navigation the run waits for fails with it, or, when none is waited
  // for, the next waitForNavigation does.
  #refuse(entry, err, { errorPage = false } = {}) {
    err.errorPage = errorPage;
    if (entry.onRefused) entry.onRefused(err);
    else entry.refused = err;
  }

  // Page and handle operations below: a navigation, and a handle kept for the tool.
  // `earlier`: a refusal since the last navigation answers this one (a wait
  // for the navigation that a click already started).
  async navigateFor(entry, work, { earlier = false } = {}) {
    const pending = earlier ? entry.refused : undefined;
    entry.blocked = undefined;
    entry.refused = undefined;
    if (pending) throw pending;
    const { page } = entry;
    const errorPage = waitForErrorPage(page);
    let refuse;
    const refused = new Promise((resolve, reject) => (refuse = reject));
    refused.catch(() => {});
    entry.onRefused = refuse;
    const working = work();
    working.catch(() => {});  // a refusal may answer first
    try {
      const response = await Promise.race([working, refused]);
      return response ? responseSnapshot(response, this.#requestId(entry, response.request())) : null;
    } catch (err) {
      let reported = this.#navigationError(entry, err);
      if (reported === err && /net::ERR_ABORTED/.test(err.message)) {
        // A download aborts the navigation a moment before it is announced.
        const announced = await Promise.race([refused.catch((refusal) => refusal), delay(DOWNLOAD_ANNOUNCE_MS)]);
        if (announced instanceof Error) reported = announced;
      }
      // Chromium commits its error page a moment after the refusal; the page
      // can be used again once it has.
      if (reported === err ? err.errorPage === true : reported.errorPage !== false) await errorPage.settled;
      throw reported;
    } finally {
      entry.onRefused = undefined;
      errorPage.cancel();
    }
  }

  // Past the run's bound the oldest handle is disposed; using it then says why.
  handleOf(entry, handle) {
    if (!handle) return null;
    const handleId = String(entry.nextHandle++);
    entry.handles.set(handleId, handle);
    this.#handleOrder.set(`${entry.pageId}:${handleId}`, { entry, handleId });
    if (this.#handleOrder.size > MAX_HANDLES_PER_RUN) {
      const [key, oldest] = this.#handleOrder.entries().next().value;
      this.#handleOrder.delete(key);
      oldest.entry.handles.get(oldest.handleId)?.dispose().catch(() => {});
      oldest.entry.handles.delete(oldest.handleId);
      // A page's handles are numbered in order, so the oldest go first.
      oldest.entry.droppedThrough = Math.max(oldest.entry.droppedThrough, Number(oldest.handleId));
      if (this.#droppedHandles++ === 0) this.log.info(`[Browser] ${this.label}: over ${MAX_HANDLES_PER_RUN} element handles, the oldest are dropped`);
    }
    return { handleId };
  }

  forgetHandle(entry, handleId) {
    entry.handles.delete(handleId);
    this.#handleOrder.delete(`${entry.pageId}:${handleId}`);
  }

  // frame: the selector of an iframe element in the page; the method then
  // works inside that frame's document.
  async #call(entry, target, method, args, frame) {
    let subject = entry.page;
    if (frame !== null) {
      if (target !== null || !FRAME_METHODS.has(method)) throw new PageOperationError(`frame.${method}() is not offered; a frame offers: ${[...FRAME_METHODS].join(', ')}`);
      subject = await frameOf(entry.page, frame);
      // An active tab may hold frames loaded before the run took it, from hosts the run may not use.
      const address = subject.url();
      const problem = /^https?:/i.test(address) ? loadProblem(address, { domainsAllowed: this.domainsAllowed }) : undefined;
      if (problem) throw new PageOperationError(`the frame shows ${address}, which this tool may not use: ${problem}`);
      return PAGE_METHODS[method].call(this, entry, subject, args);
    }
    if (target !== null) {
      subject = entry.handles.get(String(target));
      if (!subject && Number(target) <= entry.droppedThrough) {
        throw new PageOperationError(`the element handle was disposed or dropped: a run keeps at most ${MAX_HANDLES_PER_RUN} element handles`);
      }
      if (!subject) throw new PageOperationError('the element handle has been disposed');
      const handleMethod = HANDLE_METHODS[method];
      if (!handleMethod) throw new PageOperationError(`elementHandle.${method}() is not offered`);
      if (method === 'dispose') this.forgetHandle(entry, String(target));
      return handleMethod.call(this, entry, subject, args);
    }
    const pageMethod = PAGE_METHODS[method];
    if (!pageMethod) throw new PageOperationError(`page.${method}() is not offered`);
    return pageMethod.call(this, entry, subject, args);
  }
}

async function closeEntry(entry) {
  entry.stopDownloads?.();
  try {
    if (entry.page && !entry.page.isClosed()) await entry.page.close();
  } catch {
    // The browser has gone; nothing is left to close.
  } finally {
    entry.release?.();
  }
}

// What a run may do inside a frame: the page's reading and input methods.
const FRAME_METHODS = new Set(['url', 'title', 'content', 'evaluate', '$eval', '$$eval', 'waitForFunction', 'waitForSelector',
  '$', '$$', 'click', 'type', 'hover', 'focus', 'select']);

// The frame shown by the iframe element that selector (or each selector of a
// list, one frame inside the other) names.
async function frameOf(page, selector) {
  let frame = page.mainFrame();
  for (const step of Array.isArray(selector) ? selector : [selector]) {
    const element = await frame.$(String(step));
    if (!element) throw new PageOperationError(`no frame element matches ${JSON.stringify(step)}`);
    const inner = await element.contentFrame();
    await element.dispose();
    if (!inner) throw new PageOperationError(`${JSON.stringify(step)} is not a frame element`);
    frame = inner;
  }
  return frame;
}

const ERROR_PAGE_WAIT_MS = 2000;

function waitForErrorPage(page) {
  let onNavigated;
  let timer;
  const settled = new Promise((resolve) => {
    onNavigated = (frame) => {
      if (frame === page.mainFrame() && frame.url().startsWith('chrome-error:')) resolve();
    };
    page.on('framenavigated', onNavigated);
    timer = setTimeout(resolve, ERROR_PAGE_WAIT_MS);
  });
  return {
    settled,
    cancel() {
      clearTimeout(timer);
      page.off('framenavigated', onNavigated);
    },
  };
}

function checkAddress(address, domainsAllowed) {
  const problem = loadProblem(address, { domainsAllowed });
  if (problem) throw new PageOperationError(`navigation blocked: ${problem}`);
}

const PAGE_METHODS = {
  async goto(entry, page, [url, options]) {
    checkAddress(url, this.domainsAllowed);
    return this.navigateFor(entry, () => page.goto(String(url), pick(options, GOTO_OPTIONS)));
  },
  reload(entry, page, [options]) {
    return this.navigateFor(entry, () => page.reload(pick(options, GOTO_OPTIONS)));
  },
  goBack(entry, page, [options]) {
    return this.navigateFor(entry, () => page.goBack(pick(options, GOTO_OPTIONS)));
  },
  goForward(entry, page, [options]) {
    return this.navigateFor(entry, () => page.goForward(pick(options, GOTO_OPTIONS)));
  },
  waitForNavigation(entry, page, [options]) {
    return this.navigateFor(entry, () => page.waitForNavigation(pick(options, GOTO_OPTIONS)), { earlier: true });
  },
  async waitForNetworkIdle(entry, page, [options]) {
    await page.waitForNetworkIdle(pick(options, WAIT_OPTIONS));
    return null;
  },
  async setContent(entry, page, [html, options]) {
    await page.setContent(String(html), pick(options, GOTO_OPTIONS));
    return null;
  },
  url: (entry, page) => page.url(),
  title: (entry, page) => page.title(),
  content: (entry, page) => page.content(),
  evaluate: (entry, page, [fn, ...args]) => page.evaluate(pageFunction(fn), ...args),
  $eval: (entry, page, [selector, fn, ...args]) => page.$eval(String(selector), pageFunction(fn, { elementFirst: true }), ...args),
  $$eval: (entry, page, [selector, fn, ...args]) => page.$$eval(String(selector), pageFunction(fn, { elementFirst: true }), ...args),
  async waitForFunction(entry, page, [fn, options, ...args]) {
    await page.waitForFunction(pageFunction(fn), pick(options, ['timeout', 'polling']), ...args);
    return null;
  },
  async waitForSelector(entry, page, [selector, options]) {
    return this.handleOf(entry, await page.waitForSelector(String(selector), pick(options, WAIT_OPTIONS)));
  },
  async $(entry, page, [selector]) {
    return this.handleOf(entry, await page.$(String(selector)));
  },
  async $$(entry, page, [selector]) {
    return (await page.$$(String(selector))).map((handle) => this.handleOf(entry, handle));
  },
  async click(entry, page, [selector, options]) {
    await page.click(String(selector), pick(options, CLICK_OPTIONS));
    return null;
  },
  async type(entry, page, [selector, text, options]) {
    await page.type(String(selector), String(text), pick(options, ['delay']));
    return null;
  },
  async hover(entry, page, [selector]) {
    await page.hover(String(selector));
    return null;
  },
  async focus(entry, page, [selector]) {
    await page.focus(String(selector));
    return null;
  },
  select: (entry, page, [selector, ...values]) => page.select(String(selector), ...values.map(String)),
  async 'keyboard.press'(entry, page, [key, options]) {
    await page.keyboard.press(String(key), pick(options, ['delay', 'text']));
    return null;
  },
  async 'keyboard.type'(entry, page, [text, options]) {
    await page.keyboard.type(String(text), pick(options, ['delay']));
    return null;
  },
  async 'keyboard.down'(entry, page, [key]) {
    await page.keyboard.down(String(key));
    return null;
  },
  async 'keyboard.up'(entry, page, [key]) {
    await page.keyboard.up(String(key));
    return null;
  },
  async 'keyboard.sendCharacter'(entry, page, [text]) {
    await page.keyboard.sendCharacter(String(text));
    return null;
  },
  async 'mouse.click'(entry, page, [x, y, options]) {
    await page.mouse.click(Number(x), Number(y), pick(options, CLICK_OPTIONS));
    return null;
  },
  async 'mouse.move'(entry, page, [x, y, options]) {
    await page.mouse.move(Number(x), Number(y), pick(options, ['steps']));
    return null;
  },
  async 'mouse.wheel'(entry, page, [options]) {
    await page.mouse.wheel(pick(options, ['deltaX', 'deltaY']));
    return null;
  },
  async setViewport(entry, page, [viewport]) {
    checkViewport(viewport);
    await page.setViewport(pick(viewport, ['width', 'height', 'deviceScaleFactor', 'isMobile', 'hasTouch', 'isLandscape']));
    return null;
  },
  viewport: (entry, page) => page.viewport(),
  async setUserAgent(entry, page, [userAgent]) {
    await page.setUserAgent(String(userAgent));
    return null;
  },
  async setExtraHTTPHeaders(entry, page, [headers]) {
    await page.setExtraHTTPHeaders(Object.fromEntries(Object.entries(headers ?? {}).map(([k, v]) => [k, String(v)])));
    return null;
  },
  setDefaultTimeout: (entry, page, [ms]) => { page.setDefaultTimeout(Number(ms)); return null; },
  setDefaultNavigationTimeout: (entry, page, [ms]) => { page.setDefaultNavigationTimeout(Number(ms)); return null; },
  async screenshot(entry, page, [options]) {
    const chosen = pick(options, SCREENSHOT_OPTIONS) ?? {};
    const pageSize = chosen.fullPage ? await page.evaluate(() => ({
      width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight,
    })) : undefined;
    checkCapture({ clip: chosen.clip, pageSize, deviceScaleFactor: page.viewport()?.deviceScaleFactor });
    const bytes = await page.screenshot(chosen);
    return { base64: Buffer.from(bytes).toString('base64') };
  },
  isClosed: (entry, page) => page.isClosed(),
};

const HANDLE_METHODS = {
  async click(entry, handle, [options]) { await handle.click(pick(options, CLICK_OPTIONS)); return null; },
  async hover(entry, handle) { await handle.hover(); return null; },
  async focus(entry, handle) { await handle.focus(); return null; },
  async type(entry, handle, [text, options]) { await handle.type(String(text), pick(options, ['delay'])); return null; },
  async press(entry, handle, [key, options]) { await handle.press(String(key), pick(options, ['delay', 'text'])); return null; },
  select: (entry, handle, values) => handle.select(...values.map(String)),
  evaluate: (entry, handle, [fn, ...args]) => handle.evaluate(pageFunction(fn, { elementFirst: true }), ...args),
  $eval: (entry, handle, [selector, fn, ...args]) => handle.$eval(String(selector), pageFunction(fn, { elementFirst: true }), ...args),
  $$eval: (entry, handle, [selector, fn, ...args]) => handle.$$eval(String(selector), pageFunction(fn, { elementFirst: true }), ...args),
  async $(entry, handle, [selector]) { return this.handleOf(entry, await handle.$(String(selector))); },
  async $$(entry, handle, [selector]) { return (await handle.$$(String(selector))).map((h) => this.handleOf(entry, h)); },
  boundingBox: (entry, handle) => handle.boundingBox(),
  isVisible: (entry, handle) => handle.isVisible(),
  async screenshot(entry, handle, [options]) {
    const box = await handle.boundingBox();
    checkCapture({ clip: box ?? undefined, deviceScaleFactor: entry.page.viewport()?.deviceScaleFactor });
    const bytes = await handle.screenshot(pick(options, SCREENSHOT_OPTIONS));
    return { base64: Buffer.from(bytes).toString('base64') };
  },
  async dispose(entry, handle) { await handle.dispose(); return null; },
};

const pageRules = new WeakMap();

// Every load of a page passes the rules of whoever holds it now; dialogs are
// dismissed so that a page cannot stall its tool, and pages the page itself
// opens are closed at once, since they would escape the rules. Called again
// for the same page, it hands the page to the new rules.
export async function guardPage(page, rules) {
  const guarded = pageRules.has(page);
  pageRules.set(page, rules);
  if (guarded) return;
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.isInterceptResolutionHandled()) return;
    const { domainsAllowed, onBlocked, requestId = () => undefined } = pageRules.get(page);
    requestId(request);
    const problem = loadProblem(request.url(), { domainsAllowed, navigation: request.isNavigationRequest() });
    if (problem) {
      onBlocked?.(request.url(), problem, request);
      request.abort('accessdenied').catch(() => {});
      return;
    }
    request.continue().catch(() => {});
  });
  page.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
  page.on('popup', (popup) => popup?.close().catch(() => {}));
}
