// The text of a page as it reads, read inside the page: headings ("h2: Cart"),
// status, alert and live regions ("status: Saved") and the drawn text of the
// main content, one line per block, in reading order through open shadow
// roots and same-origin frames (between "[frame <selector>]" and "[end of
// frame]"). A table row is one line, its cells in order between " | ";
// repeated lines are kept; block and inline-block boundaries separate words.
// Each line comes with its container (page-marks.mjs), for `changes`. Sent to
// the page as text, so it uses nothing from this module's scope.
// skip: lines read and left out first (a page on from an earlier answer);
// clip: the description's one clip (page-clip.mjs); childrenOf: the drawn
// children of a node (page-tree.mjs).
export function readText({ maxLines, maxChars, lineChars, skip = 0 }, marks, clip, childrenOf) {
  const SKIP = new Set([
    'script',
    'style',
    'noscript',
    'template',
    'select',
    'option',
    'textarea',
    'svg',
    'head',
    'datalist',
    'object',
    'embed',
    'canvas',
  ]);
  // The text of controls is their name in the interactive items.
  const OUTSIDE =
    'button, label, summary, [role="button"], [role="switch"], [role="slider"], [role="tab"], [role="menuitem"], ' +
    '[role="option"], [role="combobox"], [contenteditable]:not([contenteditable="false"])';
  const REGION = '[role="status"], [role="alert"], [aria-live]:not([aria-live="off"]), output';
  const root = document.querySelector('main, [role="main"]') ?? document.body;
  if (!root) return { lines: [], boxes: [], total: 0, unread: false };

  const lines = [];
  const boxes = [];
  let chars = 0;
  let unread = false;
  let skipped = 0;
  const full = () => lines.length >= maxLines || chars >= maxChars;
  // The words of the block being read, and the block they belong to.
  let words = '';
  const push = (line, block) => {
    if (full()) {
      unread = true;
      return;
    }
    const text = clip(line, lineChars);
    if (!text) return;
    if (skipped < skip) {
      skipped += 1;
      return;
    }
    chars += text.length;
    lines.push(text);
    boxes.push(marks?.containerOf(block, true));
  };
  const prefixOf = (block) => {
    const tag = block.localName;
    if (/^h[1-6]$/.test(tag)) return `${tag}: `;
    if (block.getAttribute?.('role') === 'heading') return `h${block.getAttribute('aria-level') ?? 2}: `;
    const region = block.closest?.(REGION);
    if (!region) return '';
    return region.getAttribute('role') === 'alert' ? 'alert: ' : 'status: ';
  };
  const flush = (block) => {
    if (/\S/.test(words)) push(`${prefixOf(block)}${words}`, block);
    words = '';
  };
  const frameSelector = (el) => {
    if (el.id) return `#${CSS.escape(el.id)}`;
    for (const attr of ['name', 'title', 'src']) {
      const value = el.getAttribute(attr);
      if (value && value.length <= 80) return `${el.localName}[${attr}='${value.replace(/['\\]/g, '\\$&')}']`;
    }
    return el.localName;
  };
  // The words of one cell, without lines of their own.
  const cellText = (cell) => {
    const outer = words;
    words = '';
    walkChildren(cell, cell, true);
    const text = clip(words, lineChars);
    words = outer;
    return text;
  };
  const walk = (el, block, inCell) => {
    const tag = el.localName;
    if (SKIP.has(tag) || full()) {
      if (full()) unread = true;
      return;
    }
    const style = getComputedStyle(el);
    const { display } = style;
    if (display === 'none' || style.contentVisibility === 'hidden' || Number(style.opacity) === 0) return;
    if (el.getAttribute('aria-hidden') === 'true') return;
    if (el.matches(OUTSIDE)) {
      words += ' ';
      return;
    }
    if (tag === 'br') {
      if (inCell) words += ' ';
      else flush(block);
      return;
    }
    if (tag === 'iframe' || tag === 'frame') {
      let doc;
      try {
        doc = el.contentDocument;
      } catch {
        doc = null;
      }
      const rect = el.getBoundingClientRect();
      if (
        inCell ||
        !doc?.body ||
        !(rect.width > 0 && rect.height > 0) ||
        !el.checkVisibility({ visibilityProperty: true })
      )
        return;
      flush(block);
      push(`[frame ${frameSelector(el)}]`, el);
      walkChildren(doc.body, doc.body, false);
      flush(doc.body);
      push('[end of frame]', el);
      return;
    }
    const row = display === 'table-row' || el.getAttribute('role') === 'row';
    if (row && !inCell) {
      flush(block);
      const cells = [];
      for (const cell of childrenOf(el)) {
        if (cell.nodeType !== Node.ELEMENT_NODE) continue;
        const cellStyle = getComputedStyle(cell);
        if (cellStyle.display === 'none') continue;
        cells.push(cell.matches(OUTSIDE) ? '' : cellText(cell));
      }
      while (cells.length && cells[cells.length - 1] === '') cells.pop();
      if (cells.some(Boolean)) push(cells.join(' | '), el);
      return;
    }
    const inline = display === 'inline' || display === 'contents';
    if (inline) {
      walkChildren(el, block, inCell);
      return;
    }
    // A block, or an inline-block: what comes before and after is apart from it.
    if (inCell || display.startsWith('inline')) {
      words += ' ';
      walkChildren(el, block, inCell);
      words += ' ';
      return;
    }
    flush(block);
    walkChildren(el, el, inCell);
    flush(el);
  };
  function walkChildren(parent, block, inCell) {
    // A visibility:hidden element may hold visible children; its own text is not drawn.
    const drawn = parent.nodeType !== Node.ELEMENT_NODE || getComputedStyle(parent).visibility === 'visible';
    for (const child of childrenOf(parent)) {
      if (child.nodeType === Node.TEXT_NODE) {
        if (drawn) words += child.data;
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        walk(child, block, inCell);
      }
    }
  }
  walkChildren(root, root, false);
  flush(root);
  // Live regions are read wherever they are, main content or not.
  if (root !== document.body && document.body) {
    for (const region of document.querySelectorAll(REGION)) {
      if (root.contains(region) || region.parentElement?.closest(REGION)) continue;
      walk(region, region, false);
      flush(region);
    }
  }
  return { lines, boxes, total: lines.length, unread, from: skip };
}
