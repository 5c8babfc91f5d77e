// A run's own part of the profile's browser: a browser context, whose pages,
// frames, popups, workers, service and shared workers, WebSockets, beacons and
// prefetches all connect through a filtering proxy that serves this context
// alone (filter-proxy.mjs), so that each is judged by the rules of whoever
// holds the space now and by nobody else's. A space nobody holds reaches
// nothing. Closing the space ends everything in it: its pages, its workers,
// its connections and what its pages stored.
//
// A context has a cookie jar of its own; the profile's logins live in the
// default context, which Chromium keeps on disk. A space starts with the
// profile's cookies, and the changes its pages make (new, changed and removed
// cookies) are carried back whenever a holder lets go.
import { FilterProxy } from '../rules/filter-proxy.mjs';
import { clearLeftovers } from '../rules/leftovers.mjs';

// What one origin of a run may store (IndexedDB, OPFS, caches): a space's
// storage lives in memory, and a page must not fill it.
export const STORAGE_QUOTA_BYTES = 100 * 1024 * 1024;
// A cookie jar that does not answer in this time holds up no run after it.
const COOKIE_MS = 5000;
const COOKIE_FIELDS = [
  'name',
  'value',
  'domain',
  'path',
  'secure',
  'httpOnly',
  'sameSite',
  'priority',
  'sourceScheme',
  'sourcePort',
  'partitionKey',
];

function cookieKey(cookie) {
  return JSON.stringify([cookie.name, cookie.domain, cookie.path, cookie.partitionKey ?? null]);
}

function settable(cookie) {
  const param = {};
  for (const field of COOKIE_FIELDS) if (cookie[field] !== undefined) param[field] = cookie[field];
  if (!cookie.session && cookie.expires > 0) param.expires = cookie.expires;
  return param;
}

// What happened to the cookies between two readings: those to set and those removed.
export function cookieChanges(before, after) {
  const earlier = new Map(before.map((cookie) => [cookieKey(cookie), JSON.stringify(settable(cookie))]));
  const later = new Set(after.map(cookieKey));
  const set = after.filter((cookie) => earlier.get(cookieKey(cookie)) !== JSON.stringify(settable(cookie)));
  const removed = before.filter((cookie) => !later.has(cookieKey(cookie)));
  return { set, removed };
}

function withinCookieTime(work) {
  let timer;
  return Promise.race([
    work,
    new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`the cookie jar did not answer within ${COOKIE_MS} ms`)), COOKIE_MS);
    }),
  ]).finally(() => clearTimeout(timer));
}

export class RunSpace {
  #browserSession;
  #cookies = [];
  #session;
  #holders = 0;
  #stopWorkers;

  // browserSession: a CDP session on the browser itself, for the cookie jars;
  // prepare(browserContextId): what every context needs before its first page;
  // stopWorkers(browserContextId): stops the context's dedicated workers
  // (worker-stopper.mjs).
  static async open(browser, browserSession, { log, prepare, stopWorkers }) {
    const space = new RunSpace();
    space.#browserSession = browserSession;
    space.#stopWorkers = stopWorkers;
    space.proxy = await new FilterProxy({ log, firstReach: (origin) => space.#boundStorage(origin) }).start();
    try {
      space.context = await browser.createBrowserContext({
        proxyServer: `http://${space.proxy.address}`,
        proxyBypassList: ['<-loopback>'],
      });
      await prepare?.(space.context.id);
    } catch (err) {
      await space.close();
      throw err;
    }
    return space;
  }

  // A blank page of the space, its requests already intercepted so that the
  // page's own rules (page-guard.mjs) attach without another round trip.
  async newPage() {
    const page = await this.context.newPage({ type: 'window' });
    try {
      await page.setRequestInterception(true);
      this.#session ??= page.createCDPSession().catch(() => undefined);
    } catch (err) {
      await page.close().catch(() => {});
      throw err;
    }
    return page;
  }

  // Lets the space reach what domainsAllowed allows (undefined: nothing)
  // until the returned function is called.
  hold(domainsAllowed) {
    this.#holders += 1;
    const unhold = this.proxy.hold(domainsAllowed ?? []);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.#holders -= 1;
      unhold();
      // Nobody holds the space: its open connections end with the hold.
      if (this.#holders === 0) this.proxy.cutOff();
    };
  }

  get held() {
    return this.#holders > 0;
  }

  // Gives the space the profile's cookies as they are now; a run taking a
  // ready space calls it, so that it sees the logins of the runs before it.
  carryIn() {
    return withinCookieTime(this.#carryIn());
  }

  async #carryIn() {
    const { cookies } = await this.#browserSession.send('Storage.getCookies');
    if (cookies.length > 0) {
      await this.#browserSession.send('Storage.setCookies', {
        cookies: cookies.map(settable),
        browserContextId: this.context.id,
      });
    }
    // Cookies the space had and the profile no longer has (a logout in another run) go too.
    const { removed } = cookieChanges(this.#cookies, cookies);
    if (removed.length > 0) {
      await this.#browserSession.send('Storage.setCookies', {
        cookies: removed.map((cookie) => ({ ...settable(cookie), expires: 1 })),
        browserContextId: this.context.id,
      });
    }
    this.#cookies = cookies;
  }

  // Carries the cookie changes made in the space since the last time to the
  // profile's own jar.
  carryOut() {
    return withinCookieTime(this.#carryOut());
  }

  async #carryOut() {
    if (!this.context) return;
    const { cookies } = await this.#browserSession.send('Storage.getCookies', { browserContextId: this.context.id });
    const { set, removed } = cookieChanges(this.#cookies, cookies);
    this.#cookies = cookies;
    const changes = [...set.map(settable), ...removed.map((cookie) => ({ ...settable(cookie), expires: 1 }))];
    if (changes.length > 0) await this.#browserSession.send('Storage.setCookies', { cookies: changes });
  }

  // What the space's workers and stored responses would carry into a later
  // holder's time: its dedicated and shared workers stop, its service workers
  // and stored responses are cleared (leftovers.mjs). Its pages stay.
  async clearLeftovers() {
    const contextId = this.context?.id;
    if (!contextId) return;
    const { targetInfos } = await this.#browserSession.send('Target.getTargets');
    const shared = targetInfos.filter((info) => info.type === 'shared_worker' && info.browserContextId === contextId);
    await Promise.all([
      this.#stopWorkers?.(contextId),
      ...shared.map(({ targetId }) => this.#browserSession.send('Target.closeTarget', { targetId }).catch(() => {})),
    ]);
    const session = await this.#liveSession();
    if (session && this.proxy) await clearLeftovers(session, this.proxy.takeReached());
  }

  // The first connection to an origin waits until its storage is bounded.
  async #boundStorage(origin) {
    const session = await this.#liveSession();
    await session?.send('Storage.overrideQuotaForOrigin', { origin, quotaSize: STORAGE_QUOTA_BYTES }).catch(() => {});
  }

  // A session on a page of the space, for its storage commands; the page it
  // was made on may have closed since.
  async #liveSession() {
    const session = await this.#session;
    if (session && !session.detached) return session;
    const [page] = (await this.context?.pages().catch(() => [])) ?? [];
    this.#session = page?.createCDPSession().catch(() => undefined);
    return this.#session;
  }

  // Ends the space without carrying anything out: its browser has gone, or
  // nothing in it was ever held.
  abandon() {
    const { context, proxy } = this;
    this.context = undefined;
    this.proxy = undefined;
    context?.close().catch(() => {});
    return proxy?.close();
  }

  // Ends everything in the space, after carrying its cookie changes out.
  async close() {
    await this.carryOut().catch(() => {});
    const { context, proxy } = this;
    this.context = undefined;
    this.proxy = undefined;
    await context?.close().catch(() => {});
    await proxy?.close();
  }
}
