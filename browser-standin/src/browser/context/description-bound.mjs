// What get_page_context may send: at most 200 KB as the client receives it.
// The server writes the answer as compact JSON with "<", ">", "&", U+2028 and
// U+2029 as \u escapes; that text then travels as a JSON string inside the
// protocol's response, so its quotes and backslashes are escaped once more.
// Sizes are counted exactly so. Past the bound, the interactive items are
// ranked (in the viewport and the main content first) and the other
// categories give way first; the skeleton keeps a share of its own, the same
// whether it is brief (the default answer's) or whole, so that asking for
// more categories never leaves fewer interactive items than the default
// answer. What is left out is counted in the note with the cursor that pages
// on: a category named "name@N" starts at its item N (in document order).
export const MAX_ANSWER_BYTES = 200 * 1024;
// Small on a large page: every byte of it is a control left out.
const SKELETON_SHARE = 6 * 1024;
// Room kept for url, title and the note that says what was cut.
const NOTE_ROOM = 1024;
const CUTTABLE = ['skeleton', 'text', 'forms', 'headings', 'links', 'iframes', 'tables', 'media', 'changes'];

// The answer's text as the server writes it.
export function serverText(value) {
  return (JSON.stringify(value) ?? '').replace(
    /[<>&\u2028\u2029]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`,
  );
}

// Bytes the client receives for the value: the server's text as a JSON string.
export function sizeOf(value) {
  return Buffer.byteLength(JSON.stringify(serverText(value)));
}

// The same for a part of the answer, without the quotes around the whole text.
const partSize = (value) => sizeOf(value) - 2;

// ranked: the interactive items as [{ item, rank }] in document order, or
// undefined when interactive was not asked for.
// total: how many visible controls the page has, when more than were described.
// from: where each paged category of the answer starts ({ interactive: 3000 });
// a paged interactive list is kept from its start in document order.
export function bound(answer, ranked, maxBytes = MAX_ANSWER_BYTES, total = ranked?.length, from = {}) {
  if (!ranked && sizeOf(answer) <= maxBytes) return answer;
  const result = { ...answer };
  if (ranked) result.interactive = ranked.map((entry) => entry.item);
  const paged = from.interactive !== undefined;
  const start = from.interactive ?? 0;
  const pageNote = (kept) =>
    `interactive: ${start + 1} to ${start + kept} of ${total} in document order` +
    `${start + kept < total ? `; the next with categories ["interactive@${start + kept}"]` : ''}`;
  const ALL = 'all of them in document order with categories ["interactive@0"], each answer naming the next';
  let unsent = '';
  if (ranked && paged && (start > 0 || total > ranked.length)) unsent = pageNote(ranked.length);
  else if (ranked && total > ranked.length)
    unsent = `interactive: ${ranked.length} of ${total} items kept (in view and main content first); ${ALL}`;
  if (sizeOf(result) + unsent.length + 4 <= maxBytes) {
    if (unsent) result.note = [result.note, unsent].filter(Boolean).join('; ');
    return result;
  }
  const notes = result.note ? [result.note] : [];
  const fixed = sizeOf({ url: result.url, title: result.title }) + NOTE_ROOM;
  let room = maxBytes - fixed;
  if (ranked) {
    const skeletonRoom = result.skeleton === undefined ? 0 : SKELETON_SHARE;
    const budget = room - skeletonRoom - 16;
    const sizes = ranked.map((entry) => partSize(entry.item) + 1);
    const needed = sizes.reduce((a, b) => a + b, 0);
    if (needed > budget) {
      // A page of the list is kept whole from its start; the first answer keeps the ranked first.
      const order = paged
        ? ranked.map((entry, index) => index)
        : ranked.map((entry, index) => index).sort((a, b) => ranked[b].rank - ranked[a].rank || a - b);
      const keep = new Set();
      let used = 0;
      for (const index of order) {
        if (used + sizes[index] > budget) {
          if (paged) break;
          continue;
        }
        used += sizes[index];
        keep.add(index);
      }
      result.interactive = ranked.filter((entry, index) => keep.has(index)).map((entry) => entry.item);
      if (paged) {
        notes.push(`${pageNote(keep.size)} (to stay within ${maxBytes / 1024} KB)`);
      } else {
        const more =
          result.skeleton === undefined ? ALL : `ask for categories ["interactive"] alone for more, or ${ALL}`;
        notes.push(
          `interactive: ${keep.size} of ${total} items kept (in view and main content first) to stay within ${maxBytes / 1024} KB; ${more}`,
        );
      }
    }
    room -= partSize(result.interactive);
  }
  if (unsent && result.interactive.length === ranked.length) notes.push(unsent);
  const cutCounts = new Map();
  const restSize = () =>
    CUTTABLE.reduce((sum, name) => sum + (result[name] === undefined ? 0 : partSize(result[name])), 0);
  for (let round = 0; round < 64 && restSize() > room; round += 1) {
    let longest;
    for (const name of CUTTABLE) {
      if (result[name] === undefined) continue;
      const size = partSize(result[name]);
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
    const after =
      name === 'skeleton' ? (result.skeleton === '' ? 0 : result.skeleton.split('\n').length) : result[name].length;
    const next =
      name === 'skeleton' || name === 'text'
        ? ''
        : `; the next with categories ["${name}@${(from[name] ?? 0) + after}"]`;
    notes.push(
      `${name}: ${after} of ${before} ${name === 'skeleton' ? 'lines' : 'items'} kept to stay within ${maxBytes / 1024} KB${next}`,
    );
  }
  result.note = notes.join('; ');
  return result;
}
