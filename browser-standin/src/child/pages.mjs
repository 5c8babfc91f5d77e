// The pages a puppeteer tool sees: proxies whose every operation crosses to
// the application, which holds the real pages and applies the navigation
// rules. The proxies' methods are made from the page protocol's declarations
// (page-protocol.mjs). channel: { request(op, args) -> Promise, onEvent(handler) }.
import { DOCUMENT_METHODS, HANDLE_METHODS, PAGE_METHODS } from './page-protocol.mjs';

function describeFunction(fn) {
  if (typeof fn === 'function') return { fn: fn.toString() };
  if (typeof fn === 'string') return { expr: fn };
  throw new TypeError('expected a function or a string to run in the page');
}

function plainArgs(args, what) {
  return args.map((value) => {
    if (typeof value === 'function' || typeof value === 'symbol')
      throw new TypeError(`${what}: arguments must be serialisable`);
    return value === undefined ? null : value;
  });
}

// Methods not offered fail with a clear message instead of "is not a function".
function strict(target, owner) {
  return new Proxy(target, {
    get(object, key, receiver) {
      if (typeof key === 'symbol' || key in object) return Reflect.get(object, key, receiver);
      if (key === 'then' || key === 'toJSON') return undefined;
      return () => {
        throw new Error(`${owner}.${key}() is not offered by this browser; offered: ${Object.keys(object).join(', ')}`);
      };
    },
  });
}

// The arguments of a declared method as they cross (see page-protocol.mjs).
function crossing(name, kinds, given) {
  const sent = [];
  kinds.forEach((kind, i) => {
    if (kind === '...args') sent.push(...plainArgs(given.slice(i), name));
    else if (kind === '...values') sent.push(...given.slice(i));
    else if (kind === 'fn') sent.push(describeFunction(given[i]));
    else sent.push(given[i] ?? null);
  });
  return sent;
}

// The proxy functions of declared methods. call(name, args) crosses to the
// application; answers[kind](answer, given) makes what the tool gets of an
// answer of that kind (the answer as it comes when there is none).
function methodsOf(declared, call, answers) {
  const methods = {};
  for (const [name, { args, answer }] of Object.entries(declared)) {
    const convert = answers[answer];
    methods[name] = convert
      ? async (...given) => convert(await call(name, crossing(name, args, given)), given)
      : (...given) => call(name, crossing(name, args, given));
  }
  return methods;
}

// "keyboard.press" becomes page.keyboard.press.
function nested(methods, owner) {
  const top = {};
  const groups = {};
  for (const [name, fn] of Object.entries(methods)) {
    const [group, inner] = name.split('.');
    if (inner === undefined) top[name] = fn;
    else (groups[group] ??= {})[inner] = fn;
  }
  for (const [group, inner] of Object.entries(groups)) top[group] = strict(inner, `${owner}.${group}`);
  return top;
}

function bytesOf(answer) {
  return Buffer.from(answer.base64, 'base64');
}

class Request {
  #snapshot;

  constructor(snapshot, fetchBody) {
    this.#snapshot = snapshot;
    this._response = snapshot.response ? new Response(snapshot.response, this, fetchBody) : null;
  }

  url() {
    return this.#snapshot.url;
  }
  method() {
    return this.#snapshot.method;
  }
  headers() {
    return { ...this.#snapshot.headers };
  }
  resourceType() {
    return this.#snapshot.resourceType;
  }
  isNavigationRequest() {
    return this.#snapshot.isNavigationRequest;
  }
  postData() {
    return this.#snapshot.postData ?? undefined;
  }
  failure() {
    return this.#snapshot.failure ? { errorText: this.#snapshot.failure } : null;
  }
  response() {
    return this._response;
  }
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

  url() {
    return this.#snapshot.url;
  }
  status() {
    return this.#snapshot.status;
  }
  statusText() {
    return this.#snapshot.statusText;
  }
  ok() {
    return this.#snapshot.status === 0 || (this.#snapshot.status >= 200 && this.#snapshot.status <= 299);
  }
  headers() {
    return { ...this.#snapshot.headers };
  }
  fromCache() {
    return this.#snapshot.fromCache;
  }
  request() {
    return this.#request;
  }
  async buffer() {
    if (this.#snapshot.id === undefined)
      throw new Error('the body of this response cannot be read; read it through page.on("response")');
    return this.#fetchBody(this.#snapshot.id);
  }
  async text() {
    return (await this.buffer()).toString('utf8');
  }
  async json() {
    return JSON.parse(await this.text());
  }
  body() {
    throw new Error('response.body() is not offered: read the body with response.buffer()');
  }
}

class ConsoleMessage {
  #snapshot;
  constructor(snapshot) {
    this.#snapshot = snapshot;
  }
  type() {
    return this.#snapshot.type;
  }
  text() {
    return this.#snapshot.text;
  }
  location() {
    return { ...this.#snapshot.location };
  }
  args() {
    return [];
  }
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

  // A response body of the page, read from the application when asked.
  function bodyReader(pageId) {
    return async (requestId) => bytesOf(await channel.request('body', { pageId, requestId }));
  }

  // What the tool gets of each kind of answer from one page.
  function answersOf(pageId) {
    const fetchBody = bodyReader(pageId);
    return {
      handle: (answer) => makeHandle(pageId, answer),
      handles: (answer) => answer.map((item) => makeHandle(pageId, item)),
      response: (snapshot) => (snapshot ? new Response(snapshot, null, fetchBody) : null),
      bytes: (answer) => bytesOf(answer),
      capture: (answer, [options]) =>
        options?.encoding === 'base64' ? bytesOf(answer).toString('base64') : bytesOf(answer),
    };
  }

  function makeHandle(pageId, answer) {
    if (answer === null || answer === undefined) return null;
    const call = (method, args) => channel.request('call', { pageId, target: answer.handleId, method, args });
    return strict(methodsOf(HANDLE_METHODS, call, answersOf(pageId)), 'elementHandle');
  }

  // Reading and input, the same on a page and in a frame.
  function documentMethods(call, answers) {
    return methodsOf(DOCUMENT_METHODS, call, answers);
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
    return strict(documentMethods(call, answersOf(pageId)), 'frame');
  }

  function proxyOf(pageId, address) {
    const call = (method, args) => channel.request('call', { pageId, method, args });
    const answers = answersOf(pageId);
    const fetchBody = bodyReader(pageId);
    const wrappers = {
      request: (payload) => new Request(payload, fetchBody),
      requestfinished: (payload) => new Request(payload, fetchBody),
      requestfailed: (payload) => new Request(payload, fetchBody),
      response: (payload) => new Request(payload, fetchBody).response(),
      console: (payload) => new ConsoleMessage(payload),
      pageerror: (payload) => Object.assign(new Error(payload.message), { name: payload.name }),
      // A window the page opened, now one of the run's pages.
      popup: (payload) => proxyOf(payload.pageId, payload.url),
    };
    let closed = false;
    addresses.set(pageId, address);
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
      ...documentMethods(call, answers),
      ...nested(methodsOf(PAGE_METHODS, call, answers), 'page'),
      // page.url() is synchronous: the application reports every main-frame navigation.
      url: () => addresses.get(pageId),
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
