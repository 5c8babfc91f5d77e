// Downloads that a tool's page starts: a tool's pages save no files, so the
// browser is told to refuse every download and to announce it, and each one
// that a page of ours starts is handed to `onDownload`, never dropped
// unannounced.
export async function refuseDownloads(page, onDownload) {
  const session = await page.createCDPSession();
  session.on('Browser.downloadWillBegin', (event) => {
    // The setting is the browser's: announcements of other pages' downloads
    // reach this session too.
    if (!page.frames().some((frame) => frame._id === event.frameId)) return;
    onDownload({ url: event.url, suggestedFilename: event.suggestedFilename });
  });
  await session.send('Browser.setDownloadBehavior', { behavior: 'deny', eventsEnabled: true });
}
