// The changes category: what a page shows now against the profile's last
// description of it. Items are known by their selector and frame; an item
// whose name, states or value differ is "changed". Text lines that appeared
// or went are listed too. The last description is kept per tab, and per
// address for a few pages of each profile, so memory stays bounded.
const PAGES_PER_PROFILE = 8;
const ITEMS_KEPT = 5000;
const STATE_KEYS = ['kind', 'name', 'ctx', 'checked', 'selected', 'expanded', 'disabled', 'required', 'value'];

const keyOf = (item) => `${JSON.stringify(item.frame ?? '')} ${item.sel}`;
const whereIs = (item) => (item.frame === undefined ? { sel: item.sel } : { sel: item.sel, frame: item.frame });

export function createPageMemory() {
  const byTab = new WeakMap();
  const byProfile = new Map();

  function baseFor(profileId, page, url) {
    return byTab.get(page) ?? byProfile.get(profileId)?.get(url);
  }

  // Keeps what was read of the page; items or text left unread stay as they were.
  function remember(profileId, page, { url, items, text }) {
    const previous = byTab.get(page);
    const description = {
      url,
      items: items ? new Map(items.slice(0, ITEMS_KEPT).map((item) => [keyOf(item), item])) : previous?.url === url ? previous.items : undefined,
      text: text ? new Set(text) : previous?.url === url ? previous.text : undefined,
    };
    byTab.set(page, description);
    let pages = byProfile.get(profileId);
    if (!pages) byProfile.set(profileId, (pages = new Map()));
    pages.delete(url);
    pages.set(url, description);
    if (pages.size > PAGES_PER_PROFILE) pages.delete(pages.keys().next().value);
  }

  // The changes of the page now against its last description; undefined
  // parts were not read either time.
  function changes(profileId, page, { url, items, text }) {
    const base = baseFor(profileId, page, url);
    if (!base) return { note: 'no earlier description of this page in this profile: the other categories describe it whole' };
    const result = {};
    if (base.url !== url) result.from = base.url;
    if (items && base.items) {
      const now = new Map(items.map((item) => [keyOf(item), item]));
      const added = [];
      const changed = [];
      for (const [key, item] of now) {
        const before = base.items.get(key);
        if (!before) {
          added.push(item);
          continue;
        }
        // Only what changed: the members now (null when gone) and as they were.
        const change = whereIs(item);
        const was = {};
        for (const name of STATE_KEYS) {
          if (JSON.stringify(before[name]) === JSON.stringify(item[name])) continue;
          change[name] = item[name] ?? null;
          was[name] = before[name] ?? null;
        }
        if (Object.keys(was).length) changed.push({ ...change, was });
      }
      // The earlier description named a removed item; its selector is enough to tell which.
      const removed = [...base.items].filter(([key]) => !now.has(key)).map(([, item]) => whereIs(item));
      if (added.length) result.added = added;
      if (removed.length) result.removed = removed;
      if (changed.length) result.changed = changed;
    }
    if (text && base.text) {
      const appeared = text.filter((line) => !base.text.has(line));
      const lines = new Set(text);
      const went = [...base.text].filter((line) => !lines.has(line));
      if (appeared.length) result.textAppeared = appeared;
      if (went.length) result.textWent = went;
    }
    if (Object.keys(result).length === 0) result.none = true;
    return result;
  }

  return { remember, changes };
}
