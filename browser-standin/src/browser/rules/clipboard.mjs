// The browser's clipboard is one for all its contexts: what one run copies, a
// later run could paste. It is emptied when a run starts and when it ends, by
// a copy in a page of the browser's own that no run holds (the tab the browser
// opened with), whose copy handler writes an empty text. The page is told it
// has the focus, so that a copy needs no input event: key events sent to it
// would take the focus from the runs' pages and hold up their input.
const EMPTY = `(() => {
  const put = (event) => {
    event.clipboardData.setData('text/plain', '');
    event.preventDefault();
  };
  document.addEventListener('copy', put, true);
  try {
    return document.execCommand('copy');
  } finally {
    document.removeEventListener('copy', put, true);
  }
})()`;
const COPY_MS = 2000;

// Returns empty(), which resolves once the clipboard holds nothing.
export async function clipboardEmptier(page) {
  const session = await page.createCDPSession();
  await session.send('Emulation.setFocusEmulationEnabled', { enabled: true });
  return () =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the clipboard was not emptied within ${COPY_MS} ms`)), COPY_MS);
      session
        .send('Runtime.evaluate', { expression: EMPTY, userGesture: true, returnByValue: true })
        .then(({ result }) => {
          if (result?.value === true) resolve();
          else reject(new Error('the clipboard could not be emptied'));
        }, reject)
        .finally(() => clearTimeout(timer));
    });
}
