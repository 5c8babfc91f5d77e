// The changes category: what a page shows now against the profile's last
// description of it. Controls are known by their identity in the page
// (page-marks.mjs), not by where they stand, so a control that moved is the
// same control and a new one in its old place is new. A control whose name,
// states or value differ is "changed", with its selector as it is now. Where
// many controls or lines of one container came or went (a filter, a new page
// of results) the container is summed up ("#results", rows 120 -> 20) with
// the first few of them; a removed control is named, never given a selector,
// since its old one may resolve to another element now. The last description
// is kept per tab, and per address for a few pages of each profile, so memory
// stays bounded.
const PAGES_PER_PROFILE = 8;
const ITEMS_KEPT = 5000;
const STATE_KEYS = ['kind', 'name', 'ctx', 'checked', 'selected', 'expanded', 'disabled', 'required', 'value'];
// Past this many controls, or twice as many lines, come or gone in one container, it is summed up.
const FEW = 5;
// How many of them a summary lists, and how many changed controls are listed.
const EXAMPLES = 3;
const MAX_CHANGED = 30;

const keyOf = (entry) => entry.id ?? `${JSON.stringify(entry.item.frame ?? '')} ${entry.item.sel}`;
const whereIs = (item) => (item.frame === undefined ? { sel: item.sel } : { sel: item.sel, frame: item.frame });
const nameOf = (item) =>
  [item.kind, item.name && `'${item.name}'`, item.ctx && `(${item.ctx})`].filter(Boolean).join(' ');
// An absent value is an empty field: "" rather than null.
const stateOf = (item, name) => item?.[name] ?? (name === 'value' ? '' : null);

// The lines of each container, as counts of each line.
function linesByBox(text) {
  const byBox = new Map();
  for (const { line, box } of text) {
    let counts = byBox.get(box);
    if (!counts) byBox.set(box, (counts = new Map()));
    counts.set(line, (counts.get(line) ?? 0) + 1);
  }
  return byBox;
}

// The lines of `from` beyond those of `than`, in the order of `from`.
function beyond(from, than) {
  const left = new Map(than);
  const out = [];
  for (const [line, count] of from) {
    const extra = count - (left.get(line) ?? 0);
    for (let i = 0; i < extra; i += 1) out.push(line);
  }
  return out;
}

export function createPageMemory() {
  const byTab = new WeakMap();
  const byProfile = new Map();

  function baseFor(profileId, page, url) {
    return byTab.get(page) ?? byProfile.get(profileId)?.get(url);
  }

  // Keeps what was read of the page; items or text left unread stay as they were.
  // items: [{ item, id, box }]; text: [{ line, box }]; boxes: { id: { label, rows, unit } }.
  function remember(profileId, page, { url, items, text, boxes }) {
    const previous = byTab.get(page);
    const same = previous?.url === url;
    const description = {
      url,
      items: items
        ? new Map(items.slice(0, ITEMS_KEPT).map((entry) => [keyOf(entry), entry]))
        : same
          ? previous.items
          : undefined,
      text: text ?? (same ? previous.text : undefined),
      boxes: { ...(same ? previous.boxes : {}), ...boxes },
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
  function changes(profileId, page, { url, items, text, boxes = {} }) {
    const base = baseFor(profileId, page, url);
    if (!base)
      return { note: 'no earlier description of this page in this profile: the other categories describe it whole' };
    const result = {};
    if (base.url !== url) result.from = base.url;
    // Per container: { added: [items], removed: [items], appeared: [lines], went: [lines] }.
    const perBox = new Map();
    const boxEntry = (box) => {
      let entry = perBox.get(box);
      if (!entry) perBox.set(box, (entry = { added: [], removed: [], appeared: [], went: [] }));
      return entry;
    };
    const changed = [];
    if (items && base.items) {
      const now = new Map(items.map((entry) => [keyOf(entry), entry]));
      for (const [key, entry] of now) {
        const before = base.items.get(key);
        if (!before) {
          boxEntry(entry.box).added.push(entry.item);
          continue;
        }
        // Only what changed: the members now and as they were.
        const change = whereIs(entry.item);
        const was = {};
        for (const name of STATE_KEYS) {
          if (JSON.stringify(before.item[name]) === JSON.stringify(entry.item[name])) continue;
          change[name] = stateOf(entry.item, name);
          was[name] = stateOf(before.item, name);
        }
        if (Object.keys(was).length === 0) continue;
        if (change.name === undefined && entry.item.name) change.name = entry.item.name;
        changed.push({ ...change, was });
      }
      for (const [key, entry] of base.items) if (!now.has(key)) boxEntry(entry.box).removed.push(entry.item);
    }
    if (text && base.text) {
      const now = linesByBox(text);
      const then = linesByBox(base.text);
      for (const box of new Set([...now.keys(), ...then.keys()])) {
        const appeared = beyond(now.get(box) ?? new Map(), then.get(box) ?? new Map());
        const went = beyond(then.get(box) ?? new Map(), now.get(box) ?? new Map());
        if (appeared.length || went.length) Object.assign(boxEntry(box), { appeared, went });
      }
    }
    const added = [];
    const removed = [];
    const textAppeared = [];
    const textWent = [];
    const lists = [];
    for (const [box, entry] of perBox) {
      const bulk =
        entry.added.length + entry.removed.length > FEW || entry.appeared.length + entry.went.length > 2 * FEW;
      if (box === undefined || !bulk) {
        added.push(...entry.added);
        removed.push(...entry.removed);
        textAppeared.push(...entry.appeared);
        textWent.push(...entry.went);
        continue;
      }
      // The container by the selector it has now; one no longer shown is told by what it was.
      const nowBox = boxes[box];
      const thenBox = base.boxes?.[box];
      const summary = nowBox ? { in: nowBox.label } : { in: 'no longer shown' };
      const unit = (nowBox ?? thenBox)?.unit ?? 'items';
      if (thenBox && nowBox && thenBox.rows !== nowBox.rows) summary[unit] = `${thenBox.rows} -> ${nowBox.rows}`;
      if (entry.added.length) {
        summary.added = entry.added.length;
        summary.firstAdded = entry.added.slice(0, EXAMPLES);
      }
      if (entry.removed.length) {
        summary.removed = entry.removed.length;
        summary.firstRemoved = entry.removed.slice(0, EXAMPLES).map(nameOf);
      }
      if (entry.appeared.length) {
        summary.linesAppeared = entry.appeared.length;
        summary.firstLines = entry.appeared.slice(0, EXAMPLES);
      }
      if (entry.went.length) summary.linesWent = entry.went.length;
      lists.push(summary);
    }
    // A line that is the name of a control that came or went says nothing more.
    const names = new Set([...added, ...removed].map((item) => item.name));
    for (const lines of [textAppeared, textWent]) {
      for (let i = lines.length - 1; i >= 0; i -= 1) if (names.has(lines[i])) lines.splice(i, 1);
    }
    if (changed.length) result.changed = changed.slice(0, MAX_CHANGED);
    if (changed.length > MAX_CHANGED) result.changedMore = changed.length - MAX_CHANGED;
    if (added.length) result.added = added;
    if (removed.length) result.removed = removed.map(nameOf);
    if (lists.length) result.lists = lists;
    if (textAppeared.length) result.textAppeared = textAppeared;
    if (textWent.length) result.textWent = textWent;
    if (Object.keys(result).length === 0) result.none = true;
    return result;
  }

  return { remember, changes };
}
