// Blank pages kept open ahead of need in one browser, so that a run's
// pages.create() does not wait for Chromium to make a page. Each page has a
// window of its own: a window always shows its one page, so no run's page is
// ever hidden behind another's, and every page draws the frames that clicks
// and screenshots wait for.
export const READY_PAGES = 2;

// A fresh page with request interception already on, which saves a round trip
// when the run's rules are attached (guardPage in page-guard.mjs). A blank page
// loads nothing until then.
export async function blankWindow(browser) {
  return readyForRules(await browser.newPage({ type: 'window' }));
}

async function readyForRules(page) {
  try {
    await page.setRequestInterception(true);
  } catch (err) {
    await page.close().catch(() => {});
    throw err;
  }
  return page;
}

export class PagePool {
  #browser;
  #size;
  #ready = [];
  #closed = false;

  // initialTab: the blank tab that the browser opens with, in its own window,
  // handed out first: a browser just started takes about a second to make its
  // first new window, and this one is there already.
  constructor(browser, { size = READY_PAGES, initialTab } = {}) {
    this.#browser = browser;
    this.#size = size;
    if (initialTab) {
      const made = readyForRules(initialTab);
      made.catch(() => {});
      this.#ready.push(made);
    }
    this.#fill();
  }

  #fill() {
    while (!this.#closed && this.#browser.connected && this.#ready.length < this.#size) {
      const made = blankWindow(this.#browser);
      made.catch(() => {});
      this.#ready.push(made);
    }
  }

  // A ready page when one is (or is being) made, else a fresh one; either way
  // a replacement starts at once.
  async take() {
    const made = this.#ready.shift();
    this.#fill();
    const page = await made?.catch(() => undefined);
    if (page && !page.isClosed()) return page;
    return blankWindow(this.#browser);
  }

  // Closes the pages that no run has taken.
  close() {
    this.#closed = true;
    for (const made of this.#ready.splice(0)) made.then((page) => page.close(), () => {}).catch(() => {});
  }
}
