// Run spaces (run-space.mjs) kept ready ahead of need in one browser, each
// with a blank page, so that a run's first pages.create() does not wait for
// Chromium to make a context and a page. Each page has a window of its own: a
// window always shows its one page, so no run's page is ever hidden behind
// another's, and every page draws the frames that clicks and screenshots wait
// for.
import { RunSpace } from './run-space.mjs';

export const READY_SPACES = 2;

// A fresh space with its first page; the page loads nothing until a run
// holds the space.
export async function readySpace(browser, browserSession, options) {
  const space = await RunSpace.open(browser, browserSession, options);
  try {
    return { space, page: await space.newPage() };
  } catch (err) {
    await space.close();
    throw err;
  }
}

export class SpacePool {
  #browser;
  #open;
  #size;
  #ready = [];
  #closed = false;

  // open() -> Promise of { space, page }.
  constructor(browser, open, { size = READY_SPACES } = {}) {
    this.#browser = browser;
    this.#open = open;
    this.#size = size;
    this.#fill();
  }

  #fill() {
    while (!this.#closed && this.#browser.connected && this.#ready.length < this.#size) {
      const made = this.#open();
      made.catch(() => {});
      this.#ready.push(made);
    }
  }

  // A ready space when one is (or is being) made, else a fresh one; either
  // way a replacement starts at once.
  async take() {
    const made = this.#ready.shift();
    this.#fill();
    const ready = await made?.catch(() => undefined);
    if (ready && !ready.page.isClosed()) return ready;
    await ready?.space.abandon();
    return this.#open();
  }

  // Closes the spaces that no run has taken.
  close() {
    this.#closed = true;
    for (const made of this.#ready.splice(0))
      made
        .then(
          ({ space }) => space.abandon(),
          () => {},
        )
        .catch(() => {});
  }
}
