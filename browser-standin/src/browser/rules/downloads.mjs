// Downloads that pages start. A page saves no files: each browser is told once
// to refuse every download and to announce it, and every announcement goes to
// the listeners (the runs whose pages may have started it), so that none is
// dropped unannounced.
//
// The setting is made on the browser's own connection, which lasts as long as
// the browser, never through a session: Chromium undoes a session's download
// setting when that session detaches (a page's session detaches when the page
// closes), and from then on saves downloads under the home folder.
export async function refuseDownloads(browser) {
  const session = await browser.target().createCDPSession();
  const connection = session.connection();
  await session.detach();
  if (!connection) throw new Error('the browser has no connection of its own');
  const listeners = new Set();
  connection.on('Browser.downloadWillBegin', ({ frameId, url, suggestedFilename }) => {
    for (const listener of [...listeners]) listener({ frameId, url, suggestedFilename });
  });
  await connection.send('Browser.setDownloadBehavior', { behavior: 'deny', eventsEnabled: true });
  return {
    // listener({ frameId, url, suggestedFilename }) hears of every download the
    // browser refuses from now on; the returned function stops it.
    listen(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // A context other than the default one (a run's space) is told apart.
    refuseIn: (browserContextId) =>
      connection.send('Browser.setDownloadBehavior', { behavior: 'deny', eventsEnabled: true, browserContextId }),
  };
}
