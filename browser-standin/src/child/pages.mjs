// The pages a puppeteer tool sees: proxies whose every operation crosses to
// the application, which holds the real pages and applies the navigation
// rules. channel: { request(op, args) -> Promise, onEvent(handler) }.
const PAGE_METHODS = [
  'goto', 'reload', 'goBack', 'goForward', 'waitForNavigation', 'waitForNetworkIdle', 'setContent',
  'url', 'title', 'content', 'evaluate', '$eval', '$$eval', 'waitForFunction', 'waitForSelector', '$', '$$',
  'click', 'type', 'hover', 'focus', 'select', 'setViewport', 'viewport', 'setUserAgent', 'setExtraHTTPHeaders',
  'setDefaultTimeout', 'setDefaultNavigationTimeout', 'screenshot', 'frame', 'isClosed', 'on', 'once', 'off', 'close',
  'keyboard', 'mouse',
];
const FRAME_METHODS = ['url', 'title', 'content', 'evaluate', '$eval', '$$eval', 'waitForFunction', 'waitForSelector',
  '$', '$$', 'click', 'type', 'hover', 'focus', 'select'];
const HANDLE_METHODS = ['click', 'hover', 'focus', 'type', 'press', 'select', 'evaluate', '$eval', '$$eval',
  '$', '$$', 'boundingBox', 'isVisible', 'screenshot', 'dispose'];

function describeFunction(fn) {
  if (typeof fn === 'function') return { fn: fn.toString() };
  if (typeof fn === 'string') return { expr: fn };
  throw new TypeError('expected a function or a string to run in the page');
}

function plainArgs(args, what) {
  return args.map((value) => {
    if (typeof value === 'function' || typeof value === 'symbol') throw new TypeError(`${what}: arguments must be serialisable`);
    return value === undefined ? null : value;
  });
}

function notOffered(owner, name) {
  return () => {
    const offered = { page: PAGE_METHODS, frame: FRAME_METHODS }[owner] ?? HANDLE_METHODS;
    throw new Error(`${owner}.${name}() is not offered by this browser; offered: ${offered.join(', ')}`);
  };
}

// Methods not offered fail with a clear message instead of "is not a function".
function strict(target, owner) {
  return new Proxy(target, {
    get(object, key, receiver) {
      if (typeof key === 'symbol' || key in object) return Reflect.get(object, key, receiver);
      if (key === 'then' || key === 'toJSON') return undefined;
      return notOffered(owner, key);
    },
  });
}

function bytesOf(answer) {
  return Buffer.from(answer.base64, 'base64');
}

class Request {
  #snapshot;
  #fetchBody;

  constructor(snapshot, fetchBody) {
    this.#snapshot = snapshot;
    this.#fetchBody = fetchBody;
    this._response = snapshot.response ? new Response(snapshot.response, this, fetchBody) : null;
  }

  url() { return this.#snapshot.url; }
  method() { return this.#snapshot.method; }
  headers() { return { ...this.#snapshot.headers }; }
  resourceType() { return this.#snapshot.resourceType; }
  isNavigationRequest() { return this.#snapshot.isNavigationRequest; }
  postData() { return this.#snapshot.postData ?? undefined; }
  failure() { return this.#snapshot.failure ? { errorText: this.#snapshot.failure } : null; }
  response() { return this._response; }
}

class Response {
  #snapshot;
  #request;
  #fetchBody;

  constructor(snapshot, request, fetchBody) {
    this.#snapshot = snapshot;
    this.#request = request;
    this.#fetchBody = fetchBody;
  }

  url() { return this.#snapshot.url; }
  status() { return this.#snapshot.status; }
  statusText() { return this.#snapshot.statusText; }
  ok() { return this.#snapshot.status === 0 || (this.#snapshot.status >= 200 && this.#snapshot.status <= 299); }
  headers() { return { ...this.#snapshot.headers }; }
  fromCache() { return this.#snapshot.fromCache; }
  request() { return this.#request; }
  async buffer() {
    if (this.#snapshot.id === undefined) throw new Error('the body of this response cannot be read; read it through page.on("response")');
    return this.#fetchBody(this.#snapshot.id);
  }
  async text() { return (await this.buffer()).toString('utf8'); }
  async json() { return JSON.parse(await this.text()); }
  body() {
    throw new Error('response.body() is not offered: read the body with response.buffer()');
  }
}

class ConsoleMessage {
  #snapshot;
  constructor(snapshot) { this.#snapshot = snapshot; }
  type() { return this.#snapshot.type; }
  text() { return this.#snapshot.text; }
  location() { return { ...this.#snapshot.location }; }
  args() { return []; }
}

export function makePages(channel) {
  const listeners = new Map();
  const addresses = new Map();

  channel.onEvent((message) => {
    if (message.event === 'address') {
      if (addresses.has(message.pageId)) addresses.set(message.pageId, message.payload);
      return;
    }
    const byEvent = listeners.get(message.pageId);
    for (const handler of [...(byEvent?.get(message.event) ?? [])]) {
      try {
        const value = handler.wrap(message.payload);
        Promise.resolve(handler.callback(value)).catch(() => {});
      } catch {
        // A failing listener must not stop the others.
      }
    }
  });

  function makeHandle(pageId, answer) {
    if (answer === null || answer === undefined) return null;
    const call = (method, args) => channel.request('call', { pageId, target: answer.handleId, method, args });
    const handle = {
      click: (options) => call('click', [options ?? null]),
      hover: () => call('hover', []),
      focus: () => call('focus', []),
      type: (text, options) => call('type', [text, options ?? null]),
      press: (key, options) => call('press', [key, options ?? null]),
      select: (...values) => call('select', values),
      evaluate: (fn, ...args) => call('evaluate', [describeFunction(fn), ...plainArgs(args, 'evaluate')]),
      $eval: (selector, fn, ...args) => call('$eval', [selector, describeFunction(fn), ...plainArgs(args, '$eval')]),
      $$eval: (selector, fn, ...args) => call('$$eval', [selector, describeFunction(fn), ...plainArgs(args, '$$eval')]),
      $: async (selector) => makeHandle(pageId, await call('$', [selector])),
      $$: async (selector) => (await call('$$', [selector])).map((item) => makeHandle(pageId, item)),
      boundingBox: () => call('boundingBox', []),
      isVisible: () => call('isVisible', []),
      screenshot: async (options) => bytesOf(await call('screenshot', [options ?? null])),
      dispose: () => call('dispose', []),
    };
    return strict(handle, 'elementHandle');
  }

  async function create() {
    const { pageId } = await channel.request('create', {});
    return proxyOf(pageId, 'about:blank');
  }

  // The profile's active tab, or null when there is none.
  async function active() {
    const answer = await channel.request('active', {});
    return answer === null ? null : proxyOf(answer.pageId, answer.url);
  }

  function frameProxy(pageId, frame) {
    const call = (method, args) => channel.request('call', { pageId, method, args, frame });
    return strict({
      url: () => call('url', []),
      title: () => call('title', []),
      content: () => call('content', []),
      evaluate: (fn, ...args) => call('evaluate', [describeFunction(fn), ...plainArgs(args, 'evaluate')]),
      $eval: (selector, fn, ...args) => call('$eval', [selector, describeFunction(fn), ...plainArgs(args, '$eval')]),
      $$eval: (selector, fn, ...args) => call('$$eval', [selector, describeFunction(fn), ...plainArgs(args, '$$eval')]),
      waitForFunction: (fn, options, ...args) => call('waitForFunction', [describeFunction(fn), options ?? null, ...plainArgs(args, 'waitForFunction')]),
      waitForSelector: async (selector, options) => makeHandle(pageId, await call('waitForSelector', [selector, options ?? null])),
      $: async (selector) => makeHandle(pageId, await call('$', [selector])),
      $$: async (selector) => (await call('$$', [selector])).map((item) => makeHandle(pageId, item)),
      click: (selector, options) => call('click', [selector, options ?? null]),
      type: (selector, text, options) => call('type', [selector, text, options ?? null]),
      hover: (selector) => call('hover', [selector]),
      focus: (selector) => call('focus', [selector]),
      select: (selector, ...values) => call('select', [selector, ...values]),
    }, 'frame');
  }

  function proxyOf(pageId, address) {
    const call = (method, args) => channel.request('call', { pageId, method, args });
    const fetchBody = async (requestId) => bytesOf(await channel.request('body', { pageId, requestId }));
    const wrapResponse = (snapshot) => (snapshot ? new Response(snapshot, null, fetchBody) : null);
    const wrappers = {
      request: (payload) => new Request(payload, fetchBody),
      requestfinished: (payload) => new Request(payload, fetchBody),
      requestfailed: (payload) => new Request(payload, fetchBody),
      response: (payload) => new Request(payload, fetchBody).response(),
      console: (payload) => new ConsoleMessage(payload),
      pageerror: (payload) => Object.assign(new Error(payload.message), { name: payload.name }),
    };
    let closed = false;
    addresses.set(pageId, address);
    const navigation = (method) => async (...args) => {
      return wrapResponse(await call(method, args.map((value) => value ?? null)));
    };
    const on = (event, callback, once = false) => {
      if (typeof callback !== 'function') throw new TypeError('page.on needs a callback');
      let byEvent = listeners.get(pageId);
      if (!byEvent) listeners.set(pageId, (byEvent = new Map()));
      if (!byEvent.has(event)) byEvent.set(event, new Set());
      const entry = { callback, wrap: wrappers[event] ?? ((payload) => payload) };
      if (once) {
        entry.callback = (value) => {
          byEvent.get(event)?.delete(entry);
          return callback(value);
        };
      }
      entry.original = callback;
      byEvent.get(event).add(entry);
      // The subscription is made before the next operation is sent, since the
      // channel keeps the order of requests.
      channel.request('subscribe', { pageId, event }).catch(() => byEvent.get(event)?.delete(entry));
      return page;
    };
    const page = {
      goto: navigation('goto'),
      reload: navigation('reload'),
      goBack: navigation('goBack'),
      goForward: navigation('goForward'),
      waitForNavigation: navigation('waitForNavigation'),
      waitForNetworkIdle: (options) => call('waitForNetworkIdle', [options ?? null]),
      setContent: (html, options) => call('setContent', [html, options ?? null]),
      // page.url() is synchronous: the application reports every main-frame navigation.
      url: () => addresses.get(pageId),
      title: () => call('title', []),
      content: () => call('content', []),
      evaluate: (fn, ...args) => call('evaluate', [describeFunction(fn), ...plainArgs(args, 'evaluate')]),
      $eval: (selector, fn, ...args) => call('$eval', [selector, describeFunction(fn), ...plainArgs(args, '$eval')]),
      $$eval: (selector, fn, ...args) => call('$$eval', [selector, describeFunction(fn), ...plainArgs(args, '$$eval')]),
      waitForFunction: (fn, options, ...args) => call('waitForFunction', [describeFunction(fn), options ?? null, ...plainArgs(args, 'waitForFunction')]),
      waitForSelector: async (selector, options) => makeHandle(pageId, await call('waitForSelector', [selector, options ?? null])),
      $: async (selector) => makeHandle(pageId, await call('$', [selector])),
      $$: async (selector) => (await call('$$', [selector])).map((item) => makeHandle(pageId, item)),
      click: (selector, options) => call('click', [selector, options ?? null]),
      type: (selector, text, options) => call('type', [selector, text, options ?? null]),
      hover: (selector) => call('hover', [selector]),
      focus: (selector) => call('focus', [selector]),
      select: (selector, ...values) => call('select', [selector, ...values]),
      keyboard: strict({
        press: (key, options) => call('keyboard.press', [key, options ?? null]),
        type: (text, options) => call('keyboard.type', [text, options ?? null]),
        down: (key) => call('keyboard.down', [key]),
        up: (key) => call('keyboard.up', [key]),
        sendCharacter: (text) => call('keyboard.sendCharacter', [text]),
      }, 'page.keyboard'),
      mouse: strict({
        click: (x, y, options) => call('mouse.click', [x, y, options ?? null]),
        move: (x, y, options) => call('mouse.move', [x, y, options ?? null]),
        wheel: (options) => call('mouse.wheel', [options ?? null]),
      }, 'page.mouse'),
      setViewport: (viewport) => call('setViewport', [viewport]),
      viewport: () => call('viewport', []),
      setUserAgent: (userAgent) => call('setUserAgent', [userAgent]),
      setExtraHTTPHeaders: (headers) => call('setExtraHTTPHeaders', [headers]),
      setDefaultTimeout: (ms) => call('setDefaultTimeout', [ms]),
      setDefaultNavigationTimeout: (ms) => call('setDefaultNavigationTimeout', [ms]),
      screenshot: async (options) => {
        const bytes = bytesOf(await call('screenshot', [options ?? null]));
        return options?.encoding === 'base64' ? bytes.toString('base64') : bytes;
      },
      // The frame shown by an iframe element (a description's "frame"), to act inside it.
      frame: (selector) => frameProxy(pageId, selector),
      isClosed: () => closed,
      on: (event, callback) => on(event, callback),
      once: (event, callback) => on(event, callback, true),
      off: (event, callback) => {
        const set = listeners.get(pageId)?.get(event);
        for (const entry of [...(set ?? [])]) if (entry.original === callback) set.delete(entry);
        return page;
      },
      close: async () => {
        if (closed) return;
        closed = true;
        listeners.delete(pageId);
        addresses.delete(pageId);
        await channel.request('close', { pageId });
      },
    };
    return strict(page, 'page');
  }

  return Object.freeze({ create, active });
}
