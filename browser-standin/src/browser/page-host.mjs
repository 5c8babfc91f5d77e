// The pages of one puppeteer run, held on the application's side: the tool's
// process drives them through proxies and never reaches the browser itself.
// Every load passes the navigation rules, the run holds at most
// concurrencyLevel pages at once, and every page it opened is closed when the
// run ends.
import { loadProblem } from './nav-rules.mjs';

// Recent requests whose bodies a tool may still read, per page.
const KEPT_REQUESTS = 500;
const EVENTS = new Set(['request', 'requestfinished', 'requestfailed', 'response', 'console', 'pageerror',
  'load', 'domcontentloaded', 'close', 'framenavigated']);
const GOTO_OPTIONS = ['waitUntil', 'timeout', 'referer'];
const WAIT_OPTIONS = ['waitUntil', 'timeout', 'idleTime', 'concurrency', 'visible', 'hidden', 'polling'];
const CLICK_OPTIONS = ['button', 'clickCount', 'count', 'delay', 'offset'];
const SCREENSHOT_OPTIONS = ['type', 'quality', 'fullPage', 'clip', 'omitBackground', 'captureBeyondViewport', 'optimizeForSpeed'];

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

  // acquire() -> Promise of { newPage, release }: the profile's browser, held
  // until release. emit(event): sends an event to the tool's process.
  constructor({ acquire, domainsAllowed, concurrencyLevel, emit, log, label }) {
    this.#acquire = acquire;
    this.domainsAllowed = domainsAllowed ?? [];
    this.concurrencyLevel = Math.max(1, Math.floor(concurrencyLevel ?? 1));
    this.emit = emit;
    this.log = log;
    this.label = label;
  }

  get openPages() {
    return this.#pages.size;
  }

  async handle(op, args = {}) {
    if (this.#closed) throw new PageOperationError('the run has ended');
    switch (op) {
      case 'create':
        return this.#create();
      case 'call':
        return this.#call(this.#page(args.pageId), args.target ?? null, String(args.method), args.args ?? []);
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

  async #create() {
    if (this.#pages.size >= this.concurrencyLevel) {
      throw new PageOperationError(`this tool may hold ${this.concurrencyLevel} page(s) at once (metadata.concurrencyLevel): close one before opening another`);
    }
    const pageId = String(this.#nextId++);
    const entry = { pageId, page: undefined, release: undefined, requests: new Map(), requestIds: new WeakMap(),
      nextRequest: 1, subscribed: new Set(), handles: new Map(), nextHandle: 1, blocked: undefined };
    this.#pages.set(pageId, entry);
    try {
      const { release, newPage } = await this.#acquire();
      entry.release = release;
      entry.page = await newPage();
      await guardPage(entry.page, {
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
      const { page } = entry;
      page.on('framenavigated', (frame) => {
        if (frame === page.mainFrame()) this.emit({ pageId, event: 'address', payload: frame.url() });
      });
      if (this.#closed) throw new PageOperationError('the run has ended');
    } catch (err) {
      // The run may have ended while the page was being made: it is closed here.
      this.#pages.delete(pageId);
      await closeEntry(entry);
      throw err;
    }
    return { pageId };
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
    const send = (payload) => this.emit({ pageId: entry.pageId, event, payload });
    const { page } = entry;
    switch (event) {
      case 'request': case 'requestfinished': case 'requestfailed':
        page.on(event, (request) => send(this.#requestSnapshot(entry, request)));
        break;
      case 'response':
        page.on(event, (response) => send(this.#requestSnapshot(entry, response.request())));
        break;
      case 'console':
        page.on(event, (message) => send({ type: message.type(), text: message.text(), location: message.location() }));
        break;
      case 'pageerror':
        page.on(event, (err) => send({ name: err?.name ?? 'Error', message: err?.message ?? String(err) }));
        break;
      case 'framenavigated':
        page.on(event, (frame) => send({ url: frame.url(), main: frame === page.mainFrame() }));
        break;
      default:
        page.on(event, () => send(null));
    }
    return true;
  }

  async #body(entry, requestId) {
    const request = entry.requests.get(String(requestId));
    if (!request) throw new PageOperationError('the response body is no longer available');
    const response = request.response();
    if (!response) throw new PageOperationError('the request has no response');
    const body = await response.buffer();
    return { base64: body.toString('base64') };
  }

  async #close(pageId) {
    const entry = this.#pages.get(pageId);
    if (!entry) return true;
    this.#pages.delete(pageId);
    await closeEntry(entry);
    return true;
  }

  // Closes every page of the run; later operations fail.
  async closeAll() {
    this.#closed = true;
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
      const reported = this.#navigationError(entry, err);
      // Chromium commits its error page a moment after the refusal; the page
      // can be used again once it has.
      if (reported === err ? err.errorPage === true : reported.errorPage !== false) await errorPage.settled;
      throw reported;
    } finally {
      entry.onRefused = undefined;
      errorPage.cancel();
    }
  }

  handleOf(entry, handle) {
    if (!handle) return null;
    const handleId = String(entry.nextHandle++);
    entry.handles.set(handleId, handle);
    return { handleId };
  }

  async #call(entry, target, method, args) {
    const { page } = entry;
    // Only the tab in front renders; clicks and screenshots wait for frames
    // that a page behind others never draws.
    if (FRONT_METHODS.has(method)) await page.bringToFront();
    let subject = page;
    if (target !== null) {
      subject = entry.handles.get(String(target));
      if (!subject) throw new PageOperationError('the element handle has been disposed');
      const handleMethod = HANDLE_METHODS[method];
      if (!handleMethod) throw new PageOperationError(`elementHandle.${method}() is not offered`);
      if (method === 'dispose') entry.handles.delete(String(target));
      return handleMethod.call(this, entry, subject, args);
    }
    const pageMethod = PAGE_METHODS[method];
    if (!pageMethod) throw new PageOperationError(`page.${method}() is not offered`);
    return pageMethod.call(this, entry, subject, args);
  }
}

async function closeEntry(entry) {
  try {
    if (entry.page && !entry.page.isClosed()) await entry.page.close();
  } catch {
    // The browser has gone; nothing is left to close.
  } finally {
    entry.release?.();
  }
}

const ERROR_PAGE_WAIT_MS = 2000;
const FRONT_METHODS = new Set(['click', 'type', 'hover', 'focus', 'select', 'press', 'screenshot', 'keyboard.press',
  'keyboard.type', 'keyboard.down', 'keyboard.up', 'keyboard.sendCharacter', 'mouse.click', 'mouse.move', 'mouse.wheel']);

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
    const bytes = await page.screenshot(pick(options, SCREENSHOT_OPTIONS));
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
    const bytes = await handle.screenshot(pick(options, SCREENSHOT_OPTIONS));
    return { base64: Buffer.from(bytes).toString('base64') };
  },
  async dispose(entry, handle) { await handle.dispose(); return null; },
};

// Every load of a page passes the rules; dialogs are dismissed so that a page
// cannot stall its tool, and pages the page itself opens are closed at once,
// since they would escape the rules.
export async function guardPage(page, { domainsAllowed, onBlocked, requestId = () => undefined }) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.isInterceptResolutionHandled()) return;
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
