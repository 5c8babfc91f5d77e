// A run's navigations and what ends them early: a load the rules refuse (by
// the run's own call, a click, a form or a script) and a download the browser
// refused. The navigation the run waits for fails with the reason, or, when
// none is waited for, the next waitForNavigation does; the page's state lives
// on its entry (blocked, refused, onRefused).
import { PageOperationError } from './page-error.mjs';

// Chromium commits its error page a moment after a refused navigation.
const ERROR_PAGE_WAIT_MS = 2000;
// How long a navigation that a download aborted waits for the browser's
// announcement of that download, which comes a moment after.
const DOWNLOAD_ANNOUNCE_MS = 1000;

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function waitForErrorPage(page) {
  let onNavigated;
  let timer;
  const settled = new Promise((resolve) => {
    onNavigated = (frame) => {
      if (frame === page.mainFrame() && frame.url().startsWith('chrome-error:')) resolve();
    };
    page.on('framenavigated', onNavigated);
    timer = setTimeout(resolve, ERROR_PAGE_WAIT_MS);
  });
  return {
    settled,
    cancel() {
      clearTimeout(timer);
      page.off('framenavigated', onNavigated);
    },
  };
}

// A load of the page that the rules refused; a navigation the run waits for
// reports it in place of Chromium's own error.
export function noteBlocked(entry, url, problem) {
  entry.blocked = { url, problem };
}

// A navigation or download of the page refused: the navigation the run waits
// for fails with err, or, when none is waited for, the next waitForNavigation
// does. errorPage: Chromium shows its error page after this refusal.
export function refuse(entry, err, { errorPage = false } = {}) {
  err.errorPage = errorPage;
  if (entry.onRefused) entry.onRefused(err);
  else entry.refused = err;
}

function navigationError(entry, err) {
  if (entry.blocked && /ERR_ACCESS_DENIED|ERR_BLOCKED/.test(err.message)) {
    const { url, problem } = entry.blocked;
    return new PageOperationError(`navigation blocked: ${url} refused: ${problem}`);
  }
  return err;
}

// Runs work(), a navigation of the entry's page, and resolves with its
// response (or null), made by snapshot(response). `earlier`: a refusal since
// the last navigation answers this one (a wait for the navigation that a
// click already started).
export async function navigate(entry, work, { earlier = false, snapshot }) {
  const pending = earlier ? entry.refused : undefined;
  entry.blocked = undefined;
  entry.refused = undefined;
  if (pending) throw pending;
  const { page } = entry;
  const errorPage = waitForErrorPage(page);
  let onRefused;
  const refused = new Promise((resolve, reject) => (onRefused = reject));
  refused.catch(() => {});
  entry.onRefused = onRefused;
  const working = work();
  working.catch(() => {}); // a refusal may answer first
  try {
    const response = await Promise.race([working, refused]);
    return response ? snapshot(response) : null;
  } catch (err) {
    let reported = navigationError(entry, err);
    if (reported === err && /net::ERR_ABORTED/.test(err.message)) {
      // A download aborts the navigation a moment before it is announced.
      const announced = await Promise.race([refused.catch((refusal) => refusal), delay(DOWNLOAD_ANNOUNCE_MS)]);
      if (announced instanceof Error) reported = announced;
    }
    // The page can be used again once Chromium has committed its error page.
    if (reported === err ? err.errorPage === true : reported.errorPage !== false) await errorPage.settled;
    throw reported;
  } finally {
    entry.onRefused = undefined;
    errorPage.cancel();
  }
}
