// The visible controls of a page, found inside the page in one pass: links,
// buttons, fields, ARIA widgets, editable regions, elements with onclick or a
// tabindex, and the topmost element under a pointer cursor; in the document,
// in open shadow roots and in same-origin frames. Each comes with a selector
// that puppeteer resolves to it alone (">>>" crosses into a shadow root), its
// accessible name and its states. Content that the browser skips until it is
// scrolled to (content-visibility: auto) counts as drawn when its styles and
// its ancestors' say it would be, as the user scrolling there would find it;
// the page is never scrolled for it.
// marks (page-marks.mjs) gives each control its identity and container.
// Sent to the page as text, so it uses nothing from this module's scope.
// from: with it, the visible controls in document order from that index on
// (a page of a description that did not hold them all), ranks aside;
// clip: the description's one clip (page-clip.mjs); childrenOf: the drawn
// children of a node (page-tree.mjs).
export function findControls(maxItems, marks, from, clip, childrenOf) {
  const WIDGET_ROLES = new Set([
    'button',
    'link',
    'checkbox',
    'radio',
    'switch',
    'tab',
    'menuitem',
    'menuitemcheckbox',
    'menuitemradio',
    'option',
    'combobox',
    'listbox',
    'slider',
    'spinbutton',
    'textbox',
    'searchbox',
    'treeitem',
  ]);
  // Roles whose name comes from their content, as the accessibility tree names them.
  const NAMED_BY_CONTENT = new Set([
    'a',
    'button',
    'summary',
    'link',
    'tab',
    'menuitem',
    'menuitemcheckbox',
    'menuitemradio',
    'option',
    'treeitem',
    'switch',
    'checkbox',
    'radio',
    'gridcell',
    'heading',
    'cell',
    'row',
    'columnheader',
    'rowheader',
  ]);
  const TEXT_INPUTS = new Set([
    'text',
    'search',
    'email',
    'url',
    'tel',
    'number',
    'date',
    'time',
    'datetime-local',
    'month',
    'week',
    'color',
    'range',
  ]);
  const SKIP = new Set(['script', 'style', 'noscript', 'template', 'head']);
  const shown = (el) => el.checkVisibility({ visibilityProperty: true });
  // Frames have classes of their own, so shadow roots are told by their shape.
  const isShadowRoot = (node) => node.nodeType === 11 && node.host !== undefined;

  // Candidates in document order, with the frame they live in.
  const found = [];
  const rootCounts = new Map();
  const countsOf = (root) => {
    let counts = rootCounts.get(root);
    if (!counts) rootCounts.set(root, (counts = new Map()));
    return counts;
  };
  const shadowRoots = [];
  const frames = [];
  const isCandidate = (el, tag) => {
    if ((tag === 'a' || tag === 'area') && el.hasAttribute('href')) return true;
    if (tag === 'button' || tag === 'select' || tag === 'textarea' || tag === 'summary') return true;
    if (tag === 'input') return el.type !== 'hidden';
    const role = el.getAttribute('role');
    if (role && (WIDGET_ROLES.has(role) || (role === 'gridcell' && el.hasAttribute('tabindex')))) return true;
    const editable = el.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    if (el.hasAttribute('onclick')) return true;
    const tabindex = el.getAttribute('tabindex');
    return tabindex !== null && Number.parseInt(tabindex, 10) >= 0;
  };
  const walk = (parent, parentCursor, inside, frame, counts) => {
    for (let el = parent.firstElementChild; el; el = el.nextElementSibling) {
      const tag = el.localName;
      countElement(counts, el);
      if (SKIP.has(tag)) {
        // Counted for the selectors all the same: a query would see them.
        for (const inner of el.getElementsByTagName('*')) countElement(counts, inner);
        continue;
      }
      const style = getComputedStyle(el);
      // Nothing below a display:none element is drawn.
      if (style.display === 'none') {
        for (const inner of el.getElementsByTagName('*')) countElement(counts, inner);
        continue;
      }
      const cursor = style.cursor;
      let candidate = isCandidate(el, tag);
      if (!candidate && !inside && cursor === 'pointer' && parentCursor !== 'pointer') candidate = true;
      if (candidate) found.push({ el, frame });
      if (tag === 'iframe' || tag === 'frame') {
        let doc;
        try {
          doc = el.contentDocument;
        } catch {
          doc = null;
        }
        if (doc?.documentElement) frames.push({ el, doc, parent: frame });
        continue;
      }
      if (el.shadowRoot) {
        shadowRoots.push(el.shadowRoot);
        walk(el.shadowRoot, cursor, inside || candidate, frame, countsOf(el.shadowRoot));
      }
      walk(el, cursor, inside || candidate, frame, counts);
    }
  };

  // An element in a section that the browser skips until it is scrolled to
  // has no box to measure: it is judged by its styles and its ancestors'.
  const flatParent = (el) => el.assignedSlot ?? el.parentElement ?? el.parentNode?.host ?? null;
  const EMBEDDED = 'img, svg, input, select, textarea, video, canvas, iframe, object';
  const shownWhenScrolledTo = (el) => {
    const own = getComputedStyle(el);
    if (own.visibility !== 'visible' || own.display === 'none' || Number(own.opacity) === 0) return false;
    // An empty inline element (a link without text or image) has no size.
    if (own.display === 'inline' && !/\S/.test(el.textContent) && !el.querySelector(EMBEDDED)) return false;
    let skipped = false;
    for (let child = el, up = flatParent(el); up; child = up, up = flatParent(up)) {
      const style = getComputedStyle(up);
      if (style.display === 'none' || Number(style.opacity) === 0 || style.contentVisibility === 'hidden') return false;
      if (up.localName === 'details' && !up.open && !(child.localName === 'summary' && child.parentElement === up))
        return false;
      if (style.contentVisibility === 'auto') skipped = true;
    }
    return skipped;
  };
  const visibleIn = (el, win) => {
    if (el.checkVisibility({ opacityProperty: true, visibilityProperty: true, contentVisibilityAuto: true })) {
      const rect = el.getBoundingClientRect();
      if (rect.width > 0 && rect.height > 0) return !(rect.right + win.scrollX < 0 || rect.bottom + win.scrollY < 0);
    }
    // Not drawn now, or without a box yet: hidden, or in a skipped section.
    return shownWhenScrolledTo(el);
  };

  // Selectors. A selector is checked where puppeteer would look: in the
  // document for a plain one, in the host's whole subtree, shadow roots
  // included, for the part after ">>>". In a document, the counts of each
  // tag, class and attribute value, taken during the walk, tell whether a
  // selector is unique without a query.
  const deepContains = (ancestor, node) => {
    for (let n = node; n; n = n.parentNode ?? n.host) if (n === ancestor) return true;
    return false;
  };
  const matchesIn = (el, selector) => {
    const root = el.getRootNode();
    try {
      if (!isShadowRoot(root)) return root.querySelectorAll(selector);
      const { host } = root;
      const all = [...host.querySelectorAll(selector)];
      for (const inner of shadowRoots)
        if (deepContains(host, inner.host)) all.push(...inner.querySelectorAll(selector));
      return all;
    } catch {
      return [];
    }
  };
  const unique = (el, { sel, key }) => {
    const root = el.getRootNode();
    if (key !== undefined && !isShadowRoot(root)) return countsOf(root).get(key) === 1;
    const all = matchesIn(el, sel);
    return all.length === 1 && all[0] === el;
  };
  // Single quotes: a double quote costs the client four bytes once the answer is escaped twice.
  const quote = (value) => `'${value.replace(/['\\]/g, '\\$&')}'`;
  const usable = (value) => value && value.length <= 80 && !/[\n\r\f]/.test(value);
  const esc = (value) => CSS.escape(value);
  const FIRST_ATTRS = ['data-testid', 'data-test', 'data-qa'];
  const TAG_ATTRS = ['name', 'aria-label'];
  const OTHER_ATTRS = ['href', 'placeholder', 'title', 'for', 'alt', 'type', 'value', 'role', 'src'];
  const COUNTED = new Set([...FIRST_ATTRS, ...TAG_ATTRS, ...OTHER_ATTRS]);
  // Each key names what one selector matches: "#id", "[attr]=value", "tag[attr]=value", "tag.class", "tag".
  function countElement(counts, el) {
    const tag = el.localName;
    const bump = (key) => counts.set(key, (counts.get(key) ?? 0) + 1);
    bump(tag);
    if (!el.hasAttributes()) return;
    for (const { name, value } of el.attributes) {
      if (name === 'id') bump(`#${value}`);
      else if (name === 'class') for (const c of el.classList) bump(`${tag}.${c}`);
      else if (COUNTED.has(name)) bump(FIRST_ATTRS.includes(name) ? `[${name}]=${value}` : `${tag}[${name}]=${value}`);
    }
  }
  // The element's own selectors, without its ancestors, in order of preference.
  const ownSelectors = (el) => {
    const tag = el.localName;
    const first = [];
    if (usable(el.id)) first.push({ sel: `#${esc(el.id)}`, key: `#${el.id}` });
    for (const attr of [...FIRST_ATTRS, ...TAG_ATTRS]) {
      const value = el.getAttribute(attr);
      if (!usable(value)) continue;
      const prefix = FIRST_ATTRS.includes(attr) ? '' : tag;
      first.push({ sel: `${prefix}[${attr}=${quote(value)}]`, key: `${prefix}[${attr}]=${value}` });
    }
    const others = [];
    for (const attr of OTHER_ATTRS) {
      const value = el.getAttribute(attr);
      if (usable(value)) others.push({ sel: `${tag}[${attr}=${quote(value)}]`, key: `${tag}[${attr}]=${value}` });
    }
    for (const c of el.classList) if (c.length <= 40) others.push({ sel: `${tag}.${esc(c)}`, key: `${tag}.${c}` });
    others.push({ sel: tag, key: tag });
    others.sort((a, b) => a.sel.length - b.sel.length);
    return [...first, ...others];
  };
  // Each element's place among its siblings of the same tag, counted once per parent.
  const places = new Map();
  const stepOf = (el) => {
    const tag = el.localName;
    const parent = el.parentElement ?? el.parentNode;
    let place = places.get(el);
    if (!place) {
      const perTag = new Map();
      const children = [];
      for (let sib = parent?.firstElementChild; sib; sib = sib.nextElementSibling) {
        const index = (perTag.get(sib.localName) ?? 0) + 1;
        perTag.set(sib.localName, index);
        children.push([sib, index, children.length + 1]);
      }
      for (const [sib, index, position] of children)
        places.set(sib, { index, position, count: () => perTag.get(sib.localName) });
      place = places.get(el) ?? { index: 1, position: 1, count: () => 1 };
    }
    const count = place.count();
    // Among siblings the two pick the same element; the shorter is used where they agree (rows, cells).
    const nth = place.position === place.index ? `nth-child(${place.index})` : `nth-of-type(${place.index})`;
    return { step: count <= 1 ? tag : `${tag}:${nth}`, siblings: count };
  };
  // Whether selector, below the anchor element, matches el alone.
  const scopedUnique = (anchorEl, el, selector) => {
    try {
      const found = anchorEl.querySelectorAll(selector);
      return found.length === 1 && found[0] === el;
    } catch {
      return false;
    }
  };
  // How many elements of a tag lie below an element (the browser keeps these lists).
  const below = (el, tag) => el.getElementsByTagName(tag).length;
  const strong = new Map();
  // An ancestor's own selector, when it is unique.
  const anchorOf = (el) => {
    if (strong.has(el)) return strong.get(el);
    const tag = el.localName;
    const anchor =
      tag === 'body' || tag === 'html'
        ? undefined
        : ownSelectors(el)
            .slice(0, 4)
            .find((s) => unique(el, s))?.sel;
    strong.set(el, anchor);
    return anchor;
  };
  const local = new Map();
  const directChildren = new Set();
  // The shortest selector that matches el alone within its document or shadow root.
  const localSelector = (el) => {
    if (local.has(el)) return local.get(el);
    const tag = el.localName;
    const inShadow = isShadowRoot(el.getRootNode());
    let chosen = ownSelectors(el).find((s) => unique(el, s))?.sel;
    // An anchored ancestor and the tag, when no other element of the tag lies below it.
    for (let up = el.parentElement, depth = 0; !chosen && up && depth < 12; up = up.parentElement, depth += 1) {
      const anchor = anchorOf(up);
      if (!anchor) continue;
      // The nearest anchor and one of the element's own selectors, the tag last.
      // A query below the anchor costs its subtree: it is made only where it may succeed cheaply.
      const counts = countsOf(el.getRootNode());
      const own = ownSelectors(el)
        .filter((s) => s.sel !== tag && (inShadow || (counts.get(s.key) ?? 0) <= 20 || below(up, tag) <= 50))
        .slice(0, 3);
      chosen = own
        .map((s) => `${anchor} ${s.sel}`)
        .find((sel) => (inShadow ? unique(el, { sel }) : scopedUnique(up, el, sel.slice(anchor.length + 1))));
      if (!chosen && below(up, tag) === 1 && (!inShadow || unique(el, { sel: `${anchor} ${tag}` })))
        chosen = `${anchor} ${tag}`;
      break;
    }
    if (!chosen) {
      // The parent's selector and a step, with a ">" only when a deeper element could match too.
      const parent = el.parentElement;
      if (!parent) {
        // A child of a shadow root: puppeteer's ">>>>" reaches the root's children only.
        chosen = stepOf(el).step;
        if (inShadow && !unique(el, { sel: chosen })) directChildren.add(el);
      } else {
        const base = parent.localName === 'body' ? 'body' : localSelector(parent);
        const { step, siblings } = stepOf(el);
        const alone = below(parent, tag) === siblings && (!inShadow || unique(el, { sel: `${base} ${step}` }));
        chosen = alone ? `${base} ${step}` : `${base} > ${step}`;
        // The grandparent's selector will do when nothing else of the tag lies below it (a table's rows, past its tbody).
        const grand = parent.parentElement;
        if (
          alone &&
          !inShadow &&
          grand &&
          grand.localName !== 'body' &&
          grand.localName !== 'html' &&
          below(grand, tag) === siblings
        ) {
          const shorter = `${localSelector(grand)} ${step}`;
          if (shorter.length < chosen.length) chosen = shorter;
        }
      }
    }
    local.set(el, chosen);
    return chosen;
  };
  const selectorOf = (el) => {
    const root = el.getRootNode();
    const own = localSelector(el);
    if (!isShadowRoot(root)) return own;
    return `${selectorOf(root.host)} ${directChildren.has(el) ? '>>>>' : '>>>'} ${own}`;
  };

  // Accessible names: aria-labelledby, aria-label, labels (without the
  // labelled control's own content), alt texts, and text from content
  // without what is not drawn.
  const embeddedValue = (el) => {
    const tag = el.localName;
    if (tag === 'select') return [...el.selectedOptions].map((o) => o.textContent).join(' ');
    if (tag === 'textarea') return el.value;
    if (tag === 'input') return el.type === 'password' || el.type === 'checkbox' || el.type === 'radio' ? '' : el.value;
    return '';
  };
  const textOf = (node, skip, hiddenToo = false) => {
    let text = '';
    for (const child of childrenOf(node)) {
      if (child.nodeType === Node.TEXT_NODE) {
        text += child.data;
        continue;
      }
      if (child.nodeType !== Node.ELEMENT_NODE || child === skip || SKIP.has(child.localName)) continue;
      if (child.getAttribute('aria-hidden') === 'true' && !hiddenToo) continue;
      if (!hiddenToo && !shown(child)) continue;
      const tag = child.localName;
      const label = child.getAttribute('aria-label');
      let part;
      if (label) part = label;
      else if (tag === 'img' || tag === 'area') part = child.getAttribute('alt') ?? '';
      else if (tag === 'svg') part = child.querySelector('title')?.textContent ?? '';
      else if (tag === 'select' || tag === 'textarea' || tag === 'input') part = embeddedValue(child);
      else
        part =
          child.firstElementChild || child.shadowRoot || tag === 'slot'
            ? textOf(child, skip, hiddenToo)
            : child.textContent;
      // Only inline boxes run on: an inline-block ("Monthly", "Yearly") is a word of its own.
      const { display } = getComputedStyle(child);
      text += display === 'inline' || display === 'contents' ? part : ` ${part} `;
    }
    return text;
  };
  const byIds = (el, attr) => {
    const ids = (el.getAttribute(attr) ?? '').split(/\s+/).filter(Boolean);
    const root = el.getRootNode();
    return ids.map((id) => root.getElementById?.(id) ?? document.getElementById(id)).filter(Boolean);
  };
  const nameOf = (el, tag, role) => {
    const labelled = byIds(el, 'aria-labelledby');
    if (labelled.length) {
      const text = clip(labelled.map((ref) => ref.getAttribute('aria-label') || textOf(ref, el, true)).join(' '));
      if (text) return text;
    }
    const aria = clip(el.getAttribute('aria-label'));
    if (aria) return aria;
    if (tag === 'input' && ['button', 'submit', 'reset'].includes(el.type)) {
      return clip(el.value || (el.type === 'submit' ? 'Submit' : el.type === 'reset' ? 'Reset' : ''));
    }
    if (tag === 'input' && el.type === 'image') return clip(el.alt || el.value || 'Submit');
    if (tag === 'input' || tag === 'select' || tag === 'textarea') {
      const text = clip([...(el.labels ?? [])].map((label) => textOf(label, el)).join(' '));
      return text || clip(el.getAttribute('placeholder') || el.getAttribute('title') || '');
    }
    if (tag === 'img' || tag === 'area') return clip(el.getAttribute('alt') || el.getAttribute('title'));
    if (NAMED_BY_CONTENT.has(role ?? tag) || !role) {
      const text = clip(el.firstElementChild || el.shadowRoot ? textOf(el) : el.textContent);
      if (text) return text;
    }
    return clip(el.getAttribute('title'));
  };

  const statesOf = (el, tag, role, item) => {
    const checkable = tag === 'input' && (el.type === 'checkbox' || el.type === 'radio');
    if (checkable) item.checked = el.indeterminate ? 'mixed' : el.checked;
    else if (el.hasAttribute('aria-checked')) {
      const value = el.getAttribute('aria-checked');
      item.checked = value === 'mixed' ? 'mixed' : value === 'true';
    }
    if (tag === 'option' ? el.selected : el.getAttribute('aria-selected') === 'true') item.selected = true;
    if (tag === 'summary' && el.parentElement?.localName === 'details') item.expanded = el.parentElement.open;
    else if (el.hasAttribute('aria-expanded')) item.expanded = el.getAttribute('aria-expanded') === 'true';
    if (el.matches(':disabled') || el.getAttribute('aria-disabled') === 'true') item.disabled = true;
    if (el.required || el.getAttribute('aria-required') === 'true') item.required = true;
    let value;
    if (tag === 'textarea' || (tag === 'input' && TEXT_INPUTS.has(el.type))) value = el.value;
    else if (tag === 'select') value = [...el.selectedOptions].map((o) => clip(o.textContent, 40)).join(', ');
    else if (role === 'slider' || role === 'spinbutton' || role === 'progressbar')
      value = el.getAttribute('aria-valuetext') ?? el.getAttribute('aria-valuenow') ?? '';
    else if (role === 'combobox' || role === 'textbox' || role === 'searchbox') {
      // A custom combobox shows its choice as its content (or names an input inside it).
      const field = 'value' in el ? el : el.querySelector('input');
      value = field ? field.value : clip(textOf(el));
      if (value === item.name) value = '';
    }
    // A field shows "" when empty; other values only when there is one.
    const field =
      tag === 'textarea' ||
      (tag === 'input' && TEXT_INPUTS.has(el.type) && el.type !== 'range' && el.type !== 'color') ||
      role === 'textbox' ||
      role === 'searchbox' ||
      (role === 'combobox' && !el.hasAttribute('aria-valuenow'));
    if (value) item.value = clip(value);
    else if (field && !el.matches('[contenteditable]')) item.value = '';
  };

  // What tells apart items of the same name: the row's first cell, or the
  // heading of the nearest section around the item. The body's first heading
  // is the page's title, no section's: it tells nothing apart.
  const contextOf = (el, name) => {
    let node = el;
    for (let depth = 0; depth < 8 && node; depth += 1) {
      node = node.parentElement ?? node.parentNode?.host;
      if (!node || node.localName === 'body') break;
      if (node.localName === 'tr') {
        // The first cell with a text of its own (an index's first cell may be
        // empty); a row whose cell holds the name itself ("• Introduction", a
        // menu) has nothing to tell it apart by.
        let restated = false;
        for (const each of node.cells ?? []) {
          const cell = clip(each.textContent, 32);
          if (cell && !cell.includes(name)) return cell;
          if (cell) restated = true;
        }
        if (restated) return '';
      }
      const heading = node.querySelector?.('h1, h2, h3, h4, h5, h6, [role="heading"]');
      if (heading && !heading.contains(el)) {
        const text = clip(heading.textContent, 32);
        if (text && text !== name) return text;
      }
    }
    return '';
  };

  const topWindow = window;
  const viewport = { width: innerWidth, height: innerHeight };
  const mainOf = (el) => {
    for (let n = el; n; n = n.parentElement ?? n.parentNode?.host) {
      const tag = n.localName;
      if (tag === 'main' || n.getAttribute?.('role') === 'main' || tag === 'article') return 1;
      if (tag === 'nav' || tag === 'header' || tag === 'footer' || tag === 'aside') return 0;
    }
    return 0.5;
  };

  walk(document, '', false, undefined, countsOf(document));
  const frameInfo = new Map();
  for (let i = 0; i < frames.length; i += 1) {
    const { el, doc, parent } = frames[i];
    const win = doc.defaultView;
    const parentInfo = parent ? frameInfo.get(parent) : { visible: true, selectors: [], offset: { x: 0, y: 0 } };
    if (!parentInfo?.visible || !win || !visibleIn(el, parent ? parent.doc.defaultView : topWindow)) continue;
    const rect = el.getBoundingClientRect();
    // Selectors inside a frame are made with the frame's own document.
    const info = {
      visible: true,
      selectors: [...parentInfo.selectors, selectorOf(el)],
      offset: { x: parentInfo.offset.x + rect.left, y: parentInfo.offset.y + rect.top },
      doc,
    };
    frameInfo.set(frames[i], info);
    walk(doc, '', false, frames[i], countsOf(doc));
  }

  // Visible ones first, ranked; only as many as an answer could carry are described.
  const visible = [];
  for (const { el, frame } of found) {
    const info = frame ? frameInfo.get(frame) : undefined;
    if (frame && !info) continue;
    const win = frame ? frame.doc.defaultView : topWindow;
    if (!visibleIn(el, win)) continue;
    const rect = el.getBoundingClientRect();
    const x = rect.left + (info?.offset.x ?? 0);
    const y = rect.top + (info?.offset.y ?? 0);
    const inView = x < viewport.width && y < viewport.height && x + rect.width > 0 && y + rect.height > 0;
    visible.push({ el, info, rank: (inView ? 2 : 0) + mainOf(el), index: visible.length });
  }
  const described =
    from !== undefined
      ? visible.slice(from, from + maxItems)
      : visible.length <= maxItems
        ? visible
        : [...visible]
            .sort((a, b) => b.rank - a.rank || a.index - b.index)
            .slice(0, maxItems)
            .sort((a, b) => a.index - b.index);
  const items = [];
  for (const { el, info, rank } of described) {
    const tag = el.localName;
    const role = el.getAttribute('role');
    const item = { sel: selectorOf(el) };
    if (info) item.frame = info.selectors.length === 1 ? info.selectors[0] : info.selectors;
    item.kind = role ?? (tag === 'input' ? `input:${el.type}` : tag);
    const name = nameOf(el, tag, role);
    if (name) item.name = name;
    statesOf(el, tag, role, item);
    items.push({ item, el, rank, id: marks?.idOf(el), box: marks?.containerOf(el) });
  }
  const byName = new Map();
  for (const entry of items) {
    const key = `${entry.item.kind}\n${entry.item.name ?? ''}`;
    byName.set(key, (byName.get(key) ?? 0) + 1);
  }
  const contexts = new Map();
  for (const entry of items) {
    const key = `${entry.item.kind}\n${entry.item.name ?? ''}`;
    if (byName.get(key) < 2) continue;
    const ctx = contextOf(entry.el, entry.item.name ?? '');
    if (!ctx) continue;
    entry.item.ctx = ctx;
    if (!contexts.has(key)) contexts.set(key, new Set());
    contexts.get(key).add(ctx);
  }
  // A context shared by every item of the name (the page's own title) tells none apart.
  for (const { item } of items) {
    const key = `${item.kind}\n${item.name ?? ''}`;
    if (item.ctx !== undefined && contexts.get(key).size === 1) delete item.ctx;
  }
  // A kind that is the tag the selector's last step begins with says nothing
  // the selector does not; a last step of an id or attribute alone takes the
  // tag in front (a byte, where the kind costs about fifteen as received).
  for (const { item, el } of items) {
    if (item.kind !== el.localName) continue;
    const unquoted = item.sel.replace(/'(?:[^'\\]|\\.)*'/g, (text) => `'${'_'.repeat(text.length - 2)}'`);
    const start = unquoted.lastIndexOf(' ') + 1;
    const last = unquoted.slice(start);
    if (last.startsWith('#') || last.startsWith('['))
      item.sel = `${item.sel.slice(0, start)}${item.kind}${item.sel.slice(start)}`;
    else if (!last.startsWith(item.kind) || /^[\w-]/.test(last.slice(item.kind.length))) continue;
    delete item.kind;
  }
  return { items: items.map(({ item, rank, id, box }) => ({ item, rank, id, box })), total: visible.length };
}
