// The text of a page in brief, read inside the page: headings ("h2: Cart"),
// status, alert and live regions ("status: Saved") and the drawn text of the
// main content, one line per block, so that a greeting or a total can be read
// without a script. Sent to the page as text, so it uses nothing from this
// module's scope.
export function readText({ maxLines, maxChars, lineChars }) {
  const SKIP = new Set(['script', 'style', 'noscript', 'template', 'select', 'option', 'textarea', 'svg']);
  const OUTSIDE = 'script, style, noscript, template, select, textarea, svg, button, label, summary, [role="button"], '
    + '[role="switch"], [role="slider"], [role="tab"], [role="menuitem"], [role="option"], [contenteditable]';
  const clip = (text, max) => {
    const clean = text.replace(/\s+/g, ' ').trim();
    return clean.length > max ? `${clean.slice(0, max - 1)}…` : clean;
  };
  const root = document.querySelector('main, [role="main"]') ?? document.body;
  if (!root) return { lines: [], total: 0 };
  const display = new Map();
  const displayOf = (el) => {
    let value = display.get(el);
    if (value === undefined) {
      value = getComputedStyle(el).display;
      display.set(el, value);
    }
    return value;
  };
  // Live regions are read wherever they are, main content or not.
  const regionOf = (el) => {
    const region = el.closest('[role="status"], [role="alert"], [aria-live]:not([aria-live="off"]), output');
    if (!region) return '';
    const role = region.getAttribute('role');
    return role === 'alert' ? 'alert' : 'status';
  };
  const blocks = new Map();
  const order = [];
  let unread = false;
  const visit = (scope, limited) => {
    const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT, {
      acceptNode: (node) => (/\S/.test(node.data) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT),
    });
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      // Enough blocks for the lines kept: the rest of a long page is not read.
      if (limited && order.length >= maxLines * 2) {
        unread = true;
        return;
      }
      let block = node.parentElement;
      // The text of controls is their name in the interactive items.
      if (!block || block.closest(OUTSIDE)) continue;
      while (block !== scope && block.parentElement && displayOf(block).startsWith('inline')) block = block.parentElement;
      let entry = blocks.get(block);
      if (!entry) {
        const drawn = block.checkVisibility({ opacityProperty: true, visibilityProperty: true });
        entry = { block, parts: [], drawn };
        blocks.set(block, entry);
        order.push(entry);
      }
      if (entry.drawn && node.parentElement.checkVisibility({ visibilityProperty: true })) entry.parts.push(node.data);
    }
  };
  visit(root, true);
  if (root !== document.body && document.body) {
    for (const region of document.querySelectorAll('[role="status"], [role="alert"], [aria-live]:not([aria-live="off"])')) {
      if (!root.contains(region)) visit(region, false);
    }
  }
  const lines = [];
  const seen = new Set();
  let chars = 0;
  let total = 0;
  for (const { block, parts } of order) {
    if (SKIP.has(block.localName)) continue;
    const text = clip(parts.join(''), lineChars);
    if (!text) continue;
    const tag = block.localName;
    const heading = /^h[1-6]$/.test(tag) ? tag : block.getAttribute('role') === 'heading' ? `h${block.getAttribute('aria-level') ?? 2}` : '';
    const region = regionOf(block);
    const line = heading ? `${heading}: ${text}` : region ? `${region}: ${text}` : text;
    if (seen.has(line)) continue;
    seen.add(line);
    total += 1;
    if (lines.length >= maxLines || chars + line.length > maxChars) continue;
    chars += line.length;
    lines.push(line);
  }
  return { lines, total, unread };
}
