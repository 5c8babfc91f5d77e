// What a run's pages report to the tool's process: the page events it listens
// to, with the requests and responses they name, and the bodies of those
// responses when the tool reads them. A page that floods its events is bounded
// (every page shares the application's one connection to the browser, so a
// flood would otherwise hold up the other runs' page operations), and so are
// the events waiting for a tool's process that reads slowly.
import { MAX_PAGE_MESSAGE_BYTES, MAX_QUEUED_EVENTS } from './page-limits.mjs';
import { PageOperationError } from './page-error.mjs';

// Recent requests whose bodies a tool may still read, per page.
const KEPT_REQUESTS = 500;
// Past this many events of a page in one second, the rest of that second's are
// dropped, and its scripts are slowed down as below for the rest of the run.
const MAX_EVENTS_PER_SECOND = 500;
const FLOOD_SLOWDOWN = 50;
const EVENTS = new Set([
  'request',
  'requestfinished',
  'requestfailed',
  'response',
  'console',
  'pageerror',
  'load',
  'domcontentloaded',
  'close',
  'framenavigated',
  'download',
  'popup',
]);
// Page events handed to the tool's process and not yet written to it.
const EVENTS_IN_FLIGHT = 64;

export function responseSnapshot(response, id) {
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

export class PageEvents {
  #emit;
  #queue = [];
  #inFlight = 0;
  #dropped = 0;

  // emit(event, sent): sends an event to the tool's process and calls sent
  // once it has been written.
  constructor({ emit, log, label }) {
    this.#emit = emit;
    this.log = log;
    this.label = label;
  }

  // Events wait here while the tool's process reads slowly; past the bound the
  // oldest are dropped, and the run is told by a console warning and the log.
  emit(event) {
    this.#queue.push(event);
    if (this.#queue.length > MAX_QUEUED_EVENTS) {
      this.#queue.shift();
      this.#dropped++;
    }
    this.#pump();
  }

  #pump() {
    while (this.#inFlight < EVENTS_IN_FLIGHT && this.#queue.length > 0) {
      if (this.#dropped > 0) {
        const text = `${this.#dropped} page event(s) were dropped: a run keeps at most ${MAX_QUEUED_EVENTS} waiting`;
        this.log.info(`[Browser] ${this.label}: ${text}`);
        this.#queue.unshift({
          pageId: this.#queue[0].pageId,
          event: 'console',
          payload: { type: 'warn', text, location: {} },
        });
        this.#dropped = 0;
      }
      this.#inFlight++;
      this.#emit(this.#queue.shift(), () => {
        this.#inFlight--;
        this.#pump();
      });
    }
  }

  // What every page of the run reports whether or not the tool listens: its
  // address at each main-frame navigation, and its console lines, counted.
  watch(entry) {
    const { page, pageId } = entry;
    const onNavigated = (frame) => {
      if (frame === page.mainFrame()) this.emit({ pageId, event: 'address', payload: frame.url() });
    };
    entry.listeners.push(['framenavigated', onNavigated]);
    page.on('framenavigated', onNavigated);
    // The tool gets the text of console lines alone, so the objects they name
    // are let go in the page.
    const onConsole = (message) => {
      this.#count(entry);
      for (const arg of message.args()) arg.dispose().catch(() => {});
    };
    entry.listeners.push(['console', onConsole]);
    page.on('console', onConsole);
  }

  subscribe(entry, event) {
    if (!EVENTS.has(event))
      throw new PageOperationError(`page.on("${event}") is not offered; events: ${[...EVENTS].join(', ')}`);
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
      case 'request':
      case 'requestfinished':
      case 'requestfailed':
        page.on(event, (request) => send(() => this.#requestSnapshot(entry, request)));
        break;
      case 'response':
        page.on(event, (response) => send(() => this.#requestSnapshot(entry, response.request())));
        break;
      case 'console':
        page.on(event, (message) =>
          send(() => ({ type: message.type(), text: message.text(), location: message.location() })),
        );
        break;
      case 'pageerror':
        page.on(event, (err) => send(() => ({ name: err?.name ?? 'Error', message: err?.message ?? String(err) })));
        break;
      case 'framenavigated':
        page.on(event, (frame) => send(() => ({ url: frame.url(), main: frame === entry.page.mainFrame() })));
        break;
      case 'download':
      case 'popup':
        // Sent when the browser announces a download of the page, or a
        // window it opened is let in (page-host.mjs).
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
      this.log.info(
        `[Browser] ${this.label}: a page floods its events: past ${MAX_EVENTS_PER_SECOND} a second they are dropped, and its scripts now run ${FLOOD_SLOWDOWN} times slower`,
      );
      entry.page.emulateCPUThrottling(FLOOD_SLOWDOWN).catch(() => {});
    }
    return true;
  }

  // The number by which the tool names a request of the page.
  requestId(entry, request) {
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
    const id = this.requestId(entry, request);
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

  async body(entry, requestId) {
    const request = entry.requests.get(String(requestId));
    if (!request) throw new PageOperationError('the response body is no longer available');
    const response = request.response();
    if (!response) throw new PageOperationError('the request has no response');
    const body = await response.buffer();
    // Sent as base64, a third larger.
    if (body.length > (MAX_PAGE_MESSAGE_BYTES / 4) * 3) {
      throw new PageOperationError(
        `the response body is too large: ${body.length} bytes, the limit is ${(MAX_PAGE_MESSAGE_BYTES / 4) * 3}`,
      );
    }
    return { base64: body.toString('base64') };
  }
}
