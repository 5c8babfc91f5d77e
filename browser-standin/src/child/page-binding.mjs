// Where the run's page proxies are handed to the sandbox module: set once by
// the process before the tool's module loads, and only for puppeteer tools.
let bound;

export function bindPages(pages) {
  if (bound !== undefined) throw new Error('the pages are already bound');
  bound = pages;
}

export function boundPages() {
  return bound;
}
