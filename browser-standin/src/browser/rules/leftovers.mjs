// Clears what a run leaves in a space it does not take along when its last
// page stays open as the active tab: service workers and the responses stored
// for workers and the HTTP cache, which could act when a later run holds the
// tab. session: a CDP session of a page in that space; origins: those the
// space reached (its proxy records them); nothing else can have registered a
// worker or stored a response there. Cookies are the profile's and stay.
const STORED = 'service_workers,cache_storage';

export async function clearLeftovers(session, origins) {
  await session.send('Network.clearBrowserCache');
  for (const origin of origins) {
    await session.send('Storage.clearDataForOrigin', { origin, storageTypes: STORED });
  }
}
