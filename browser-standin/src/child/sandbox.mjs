// The module that tools import as @quillet/sandbox (or @quillet/browser).
// No browser engine is attached to the stand-in, so pages and downloads refuse.
export const NO_BROWSER_ENGINE = 'no browser engine is attached to the Quillet Browser stand-in';

function refuse(what) {
  return async () => {
    throw new Error(`${what} is not available: ${NO_BROWSER_ENGINE}`);
  };
}

const locale = Intl.DateTimeFormat().resolvedOptions();

export const language = locale.locale;
export const timeZone = locale.timeZone;

export const pages = Object.freeze({ create: refuse('pages.create()') });

export const downloads = Object.freeze({
  download: refuse('downloads.download()'),
  search: refuse('downloads.search()'),
  cancel: refuse('downloads.cancel()'),
  open: refuse('downloads.open()'),
  show: refuse('downloads.show()'),
});

export default Object.freeze({ pages, downloads, language, timeZone });
