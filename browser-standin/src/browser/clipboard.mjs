// The browser's clipboard is one for all its contexts: what one run copies, a
// later run could paste. It is emptied when a run starts and when it ends, by
// a copy command in a page of the browser's own that no run holds (the tab the
// browser opened with), whose copy handler writes an empty text.
const EMPTYING_HANDLER = `document.addEventListener('copy', (event) => {
  event.clipboardData.setData('text/plain', '');
  event.preventDefault();
}, true);`;
const COPY = { key: 'c', code: 'KeyC', modifiers: 2 };

// Returns empty(), which resolves once the clipboard holds nothing.
export async function clipboardEmptier(page) {
  const session = await page.createCDPSession();
  await session.send('Runtime.evaluate', { expression: EMPTYING_HANDLER });
  return async () => {
    await session.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', commands: ['copy'], ...COPY });
    await session.send('Input.dispatchKeyEvent', { type: 'keyUp', ...COPY });
  };
}
