// What get_page_context may send: at most 200 KB as the client receives it.
// The server writes "<", ">" and "&" inside texts as six-byte escapes, so
// they are counted so. Past the bound, the interactive items are ranked (in
// the viewport and the main content first) and the other categories give way
// first; the skeleton keeps a share of its own, so that asking for more
// categories never leaves fewer interactive items than the default answer.
export const MAX_ANSWER_BYTES = 200 * 1024;
const SKELETON_SHARE = 24 * 1024;
// Room kept for url, title and the note that says what was cut.
const NOTE_ROOM = 1024;
const CUTTABLE = ['skeleton', 'text', 'forms', 'headings', 'links', 'iframes', 'tables', 'media', 'changes'];

export function sizeOf(value) {
  const json = JSON.stringify(value) ?? '';
  let escaped = 0;
  for (let i = json.indexOf('<'); i !== -1; i = json.indexOf('<', i + 1)) escaped += 1;
  for (let i = json.indexOf('>'); i !== -1; i = json.indexOf('>', i + 1)) escaped += 1;
  for (let i = json.indexOf('&'); i !== -1; i = json.indexOf('&', i + 1)) escaped += 1;
  return Buffer.byteLength(json) + 5 * escaped;
}

// ranked: the interactive items as [{ item, rank }] in document order, or
// undefined when interactive was not asked for.
// total: how many visible controls the page has, when more than were described.
export function bound(answer, ranked, maxBytes = MAX_ANSWER_BYTES, total = ranked?.length) {
  if (!ranked && sizeOf(answer) <= maxBytes) return answer;
  const result = { ...answer };
  if (ranked) result.interactive = ranked.map((entry) => entry.item);
  const unsent = ranked && total > ranked.length
    ? `interactive: ${ranked.length} of ${total} items kept (in view and main content first); read the others with a tool script` : '';
  if (sizeOf(result) + unsent.length + 4 <= maxBytes) {
    if (unsent) result.note = [result.note, unsent].filter(Boolean).join('; ');
    return result;
  }
  const notes = result.note ? [result.note] : [];
  const fixed = sizeOf({ url: result.url, title: result.title }) + NOTE_ROOM;
  let room = maxBytes - fixed;
  if (ranked) {
    const skeletonRoom = result.skeleton === undefined ? 0 : Math.min(sizeOf(result.skeleton), SKELETON_SHARE);
    const budget = room - skeletonRoom - 16;
    const sizes = ranked.map((entry) => sizeOf(entry.item) + 1);
    const needed = sizes.reduce((a, b) => a + b, 0);
    if (needed > budget) {
      const order = ranked.map((entry, index) => index).sort((a, b) => ranked[b].rank - ranked[a].rank || a - b);
      const keep = new Set();
      let used = 0;
      for (const index of order) {
        if (used + sizes[index] > budget) continue;
        used += sizes[index];
        keep.add(index);
      }
      result.interactive = ranked.filter((entry, index) => keep.has(index)).map((entry) => entry.item);
      const more = result.skeleton === undefined
        ? 'read the others with a tool script'
        : 'ask for categories ["interactive"] alone for more, or read the others with a tool script';
      notes.push(`interactive: ${keep.size} of ${total} items kept (in view and main content first) to stay within ${maxBytes / 1024} KB; ${more}`);
    }
    room -= sizeOf(result.interactive);
  }
  if (unsent && result.interactive.length === ranked.length) notes.push(unsent);
  const cutCounts = new Map();
  const restSize = () => CUTTABLE.reduce((sum, name) => sum + (result[name] === undefined ? 0 : sizeOf(result[name])), 0);
  for (let round = 0; round < 64 && restSize() > room; round += 1) {
    let longest;
    for (const name of CUTTABLE) {
      if (result[name] === undefined) continue;
      const size = sizeOf(result[name]);
      if (!longest || size > longest.size) longest = { name, size };
    }
    if (!longest) break;
    const { name } = longest;
    if (name === 'skeleton') {
      const lines = result.skeleton.split('\n');
      if (!cutCounts.has(name)) cutCounts.set(name, lines.length);
      result.skeleton = lines.slice(0, Math.floor(lines.length / 2)).join('\n');
    } else if (name === 'changes') {
      const { added = [], removed = [], changed = [] } = result.changes;
      result.changes = { added: added.length, removed: removed.length, changed: changed.length };
      notes.push('changes: too many to list, counted instead; describe the page again for its items');
    } else {
      if (!cutCounts.has(name)) cutCounts.set(name, result[name].length);
      result[name] = result[name].slice(0, Math.floor(result[name].length / 2));
    }
  }
  for (const [name, before] of cutCounts) {
    const after = name === 'skeleton' ? (result.skeleton === '' ? 0 : result.skeleton.split('\n').length) : result[name].length;
    notes.push(`${name}: ${after} of ${before} ${name === 'skeleton' ? 'lines' : 'items'} kept to stay within ${maxBytes / 1024} KB`);
  }
  result.note = notes.join('; ');
  return result;
}
