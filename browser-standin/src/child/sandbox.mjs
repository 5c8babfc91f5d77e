// The module that tools import as @quillet/sandbox (or @quillet/browser).
// pages drives the application's browser for puppeteer tools; the stand-in
// offers no downloads.
import { boundPages } from './page-binding.mjs';

function refuse(what) {
  return async () => {
    throw new Error(`${what} is not available: the Quillet Browser stand-in offers no downloads`);
  };
}

const locale = Intl.DateTimeFormat().resolvedOptions();

export const language = locale.locale;
export const timeZone = locale.timeZone;

export const pages = Object.freeze({
  async create() {
    const bound = boundPages();
    if (!bound) throw new Error('pages.create() is available to puppeteer tools only (metadata.type "puppeteer")');
    return bound.create();
  },
  // The profile's active tab (the page get_page_context describes), or null.
  async active() {
    const bound = boundPages();
    if (!bound) throw new Error('pages.active() is available to puppeteer tools only (metadata.type "puppeteer")');
    return bound.active();
  },
});

export const downloads = Object.freeze({
  download: refuse('downloads.download()'),
  search: refuse('downloads.search()'),
  cancel: refuse('downloads.cancel()'),
  open: refuse('downloads.open()'),
  show: refuse('downloads.show()'),
});

export default Object.freeze({ pages, downloads, language, timeZone });
