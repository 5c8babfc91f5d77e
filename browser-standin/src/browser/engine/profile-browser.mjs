// One profile's browser as the engine (engine.mjs) keeps it: the Chromium
// and its start, who uses it, its ready pages, each run's space and the
// active tab's, in one record whose fields are all declared here. forget()
// is the one way its spaces, tabs and pages are let go, whether the browser
// went away by itself or the engine closes it.
export class ProfileBrowser {
  // The browser's start, as a promise of it; undefined while none is up or coming.
  browser = undefined;
  // The browser that is up now; a closing browser's own "disconnected" must
  // not clear one launched meanwhile.
  current = undefined;
  // How many leases hold the browser now; it closes once idle at none.
  users = 0;
  // The idle timer that closes the browser.
  timer = undefined;
  // The end of a browser that went away, with its whole process group: the
  // next one waits for it before it takes the profile's lock.
  ended = Promise.resolve();
  // The end of a browser the engine closes: one started meanwhile waits for it.
  closing = undefined;
  // The filtering proxy that serves the default context and Chromium's own traffic.
  proxy = undefined;
  // The browser's own session, through which refused windows are closed.
  browserSession = undefined;
  // Empties the browser's clipboard between runs.
  emptyClipboard = undefined;
  // The spaces kept ready ahead of need (page-pool.mjs).
  pages = undefined;
  // The renderer ended last for its memory ({ at, bytes }).
  memoryEnded = undefined;
  // The clearing of what the last runs left: the next hold waits for it.
  clearing = undefined;
  // How many times runs have used the browser: a description stored at
  // another count may be out of date. It outlives each browser.
  generation = 0;
  // The active tab, the run holding it now if any, and its space.
  activeTab = undefined;
  activeHolder = undefined;
  activeSpace = undefined;
  // Each run by its holder: { ready, space, unhold }.
  runs = new Map();
  // The space each page lives in.
  spaceOf = new WeakMap();
  // The run holding each page that may open windows, by the page's target id.
  openers = new Map();
  // Windows refused, by target id -> the failing of their first request.
  refusedWindows = new Map();
  // Spaces of active tabs gone by, until they close.
  retired = new Set();

  // The browser has gone or is going: its spaces' proxies close with it.
  forget() {
    const spaces = new Set([this.activeSpace, ...this.retired, ...[...this.runs.values()].map((run) => run.space)]);
    for (const space of spaces) space?.abandon();
    this.activeTab = undefined;
    this.activeHolder = undefined;
    this.activeSpace = undefined;
    this.runs.clear();
    this.openers.clear();
    this.refusedWindows.clear();
    this.retired.clear();
    this.pages?.close();
    this.pages = undefined;
    this.browserSession = undefined;
    this.emptyClipboard = undefined;
  }
}
