// Clears what a run leaves in the profile that could act in a later run with
// other rules: service workers and the responses stored for workers and the
// HTTP cache. Cookies, logins and other storage stay, since keeping them is
// what a profile is for. origins: the origins the run's browser reached (the
// proxy records them); nothing else can have registered a worker or stored a
// response.
const STORED = 'service_workers,cache_storage';

export async function clearLeftovers(browser, origins) {
  // The storage commands are offered on a page's session, not the browser's.
  const page = await browser.newPage({ background: true });
  try {
    const session = await page.createCDPSession();
    await session.send('Network.enable');
    await session.send('Network.clearBrowserCache');
    for (const origin of origins) {
      await session.send('Storage.clearDataForOrigin', { origin, storageTypes: STORED });
    }
  } finally {
    await page.close().catch(() => {});
  }
}
