// What the page itself keeps between two descriptions of it: an identity for
// each element described (so that `changes` knows an element by itself, not
// by where it stands) and, for each control and line of text, the container
// it belongs to (a table, a list, a landmark, an element with an id), with
// the number of rows it holds and a selector that resolves to it now. The
// store lives in the page under a key the application chooses, so a new
// document starts a new store, with a token of its own. Sent to the page as
// text, so it uses nothing from this module's scope.
export function pageMarks(key) {
  let store = window[key];
  if (!store) {
    store = { token: Math.random().toString(36).slice(2, 8), next: 1, ids: new WeakMap() };
    Object.defineProperty(window, key, { value: store, enumerable: false });
  }
  const idOf = (el) => {
    let id = store.ids.get(el);
    if (id === undefined) {
      id = `${store.token}.${store.next++}`;
      store.ids.set(el, id);
    }
    return id;
  };
  const LIST_TAGS = new Set(['table', 'tbody', 'thead', 'ul', 'ol', 'dl', 'menu', 'select', 'datalist']);
  const LIST_ROLES = new Set([
    'list',
    'listbox',
    'grid',
    'table',
    'treegrid',
    'tree',
    'tablist',
    'menu',
    'menubar',
    'radiogroup',
    'rowgroup',
    'feed',
  ]);
  const AREA_TAGS = new Set([
    'main',
    'nav',
    'aside',
    'header',
    'footer',
    'form',
    'section',
    'article',
    'fieldset',
    'dialog',
  ]);
  const flatParent = (el) => el.assignedSlot ?? el.parentElement ?? el.parentNode?.host ?? null;
  const rowsOf = (el) => {
    const tag = el.localName;
    const role = el.getAttribute('role');
    if (tag === 'table')
      return { rows: [...el.tBodies].reduce((n, body) => n + body.rows.length, 0) || el.rows.length, unit: 'rows' };
    if (tag === 'tbody' || tag === 'thead') return { rows: el.rows.length, unit: 'rows' };
    if (role === 'grid' || role === 'table' || role === 'treegrid' || role === 'rowgroup') {
      return { rows: el.querySelectorAll('[role="row"]').length || el.children.length, unit: 'rows' };
    }
    return { rows: el.children.length, unit: 'items' };
  };
  // A selector that matches the element alone in its document or shadow root.
  const unique = (el, sel) => {
    try {
      const found = el.getRootNode().querySelectorAll(sel);
      return found.length === 1 && found[0] === el;
    } catch {
      return false;
    }
  };
  const labels = new Map();
  const labelOf = (el) => {
    if (labels.has(el)) return labels.get(el);
    const tag = el.localName;
    const esc = (v) => CSS.escape(v);
    const tries = [];
    if (el.id) tries.push(`#${esc(el.id)}`);
    for (const attr of ['data-testid', 'aria-label', 'name']) {
      const v = el.getAttribute(attr);
      if (v && v.length <= 60) tries.push(`${tag}[${attr}='${v.replace(/['\\]/g, '\\$&')}']`);
    }
    for (const c of el.classList) tries.push(`${tag}.${esc(c)}`);
    tries.push(tag);
    let label = tries.find((sel) => unique(el, sel));
    if (!label) {
      const parent = el.parentElement;
      if (!parent || parent.localName === 'body' || parent.localName === 'html') {
        label = `body > ${tag}:nth-child(${[...(parent?.children ?? [el])].indexOf(el) + 1})`;
      } else {
        label = `${labelOf(parent)} > ${tag}:nth-child(${[...parent.children].indexOf(el) + 1})`;
      }
    }
    labels.set(el, label);
    return label;
  };
  // Containers described in this reading: id -> { label, rows, unit }.
  const boxes = {};
  const containers = new Map();
  // The nearest container around el, or el itself when it is one and
  // inclusive (a block of text); a table before its tbody when the tbody has
  // nothing of its own to tell it by.
  const containerOf = (el, inclusive = false) => {
    const memo = inclusive ? `${idOf(el)}+` : el;
    if (containers.has(memo)) return containers.get(memo);
    let found;
    for (let up = inclusive ? el : flatParent(el); up && !found; up = flatParent(up)) {
      const tag = up.localName;
      if (tag === 'body' || tag === 'html') break;
      if (LIST_TAGS.has(tag) || LIST_ROLES.has(up.getAttribute('role')) || AREA_TAGS.has(tag) || up.id) found = up;
    }
    if (found?.localName === 'tbody' && !found.id && found.parentElement?.tBodies?.length === 1)
      found = found.parentElement;
    let id;
    if (found) {
      id = idOf(found);
      if (!boxes[id]) boxes[id] = { label: labelOf(found), ...rowsOf(found) };
    }
    containers.set(memo, id);
    return id;
  };
  return { idOf, containerOf, boxes };
}
