// The function that runs inside the page for get_page_context and gathers the
// chosen categories. It is sent to the page as text, with the finders of
// controls and of text, the page's marks, the clip and the drawn children of
// a node as arguments, so it uses nothing
// from this module's scope. Controls and text come whole, each control with
// its rank and identity; the application chooses what fits. The skeleton is
// "brief" (landmarks and headings) or "full" (the element tree).
import { randomUUID } from 'node:crypto';
import { clipText } from './page-clip.mjs';
import { findControls } from './page-controls.mjs';
import { pageMarks } from './page-marks.mjs';
import { readText } from './page-text.mjs';
import { drawnChildren } from './page-tree.mjs';

// Where a page keeps its marks: a name of this process's own, so that no
// page's script happens on it.
const MARKS_KEY = `__marks${randomUUID().slice(0, 8)}`;

// from: where a paged category starts ({ links: 1000 }): the cursor of an earlier answer.
export function collectPage(
  { categories, maxDepth, limits, controls, text, skeleton = 'full', marksKey, from = {} },
  controlFinder,
  textReader,
  markPage,
  clip,
  childrenOf,
) {
  const want = new Set(categories);
  const marks = marksKey ? markPage(marksKey) : undefined;
  const esc = (value) => CSS.escape(value);
  const unique = (selector, el) => {
    try {
      const found = document.querySelectorAll(selector);
      return found.length === 1 && found[0] === el;
    } catch {
      return false;
    }
  };
  const selectorCache = new Map();
  // A CSS selector that matches el alone: its id, a distinctive attribute,
  // or a path of :nth-of-type steps from the nearest ancestor that has one.
  const selectorOf = (el) => {
    if (selectorCache.has(el)) return selectorCache.get(el);
    const tag = el.localName;
    const candidates = [];
    if (el.id) candidates.push(`#${esc(el.id)}`);
    for (const attr of [
      'name',
      'data-testid',
      'aria-label',
      'href',
      'src',
      'for',
      'title',
      'placeholder',
      'type',
      'value',
    ]) {
      const value = el.getAttribute(attr);
      if (value && value.length <= 100) candidates.push(`${tag}[${attr}='${value.replace(/['\\]/g, '\\$&')}']`);
    }
    const classes = [...el.classList]
      .slice(0, 3)
      .map((c) => `.${esc(c)}`)
      .join('');
    if (classes) candidates.push(`${tag}${classes}`);
    let found = candidates.find((candidate) => unique(candidate, el));
    if (!found) {
      const parent = el.parentElement;
      if (!parent || el === document.documentElement) {
        found = tag;
      } else {
        let index = 1;
        for (let sib = el.previousElementSibling; sib; sib = sib.previousElementSibling)
          if (sib.localName === tag) index += 1;
        const step =
          parent.children.length === 1 || [...parent.children].filter((c) => c.localName === tag).length === 1
            ? tag
            : `${tag}:nth-of-type(${index})`;
        const base = parent === document.body ? 'body' : selectorOf(parent);
        found = `${base} > ${step}`;
      }
    }
    selectorCache.set(el, found);
    return found;
  };
  const labelOf = (el) => {
    const aria = el.getAttribute('aria-label');
    if (aria) return clip(aria);
    if (el.id) {
      const label = document.querySelector(`label[for="${el.id.replace(/["\\]/g, '\\$&')}"]`);
      if (label) return clip(label.textContent);
    }
    const wrapping = el.closest('label');
    if (wrapping) return clip(wrapping.textContent);
    return clip(el.getAttribute('placeholder') || el.getAttribute('title') || '');
  };
  const compactObject = (object) =>
    Object.fromEntries(
      Object.entries(object).filter(([, v]) => v !== '' && v !== undefined && v !== null && v !== false),
    );
  const result = { url: location.href, title: document.title };
  const counts = {};
  // Only the items kept are described: naming a selector costs queries.
  const take = (name, items, describe = (item) => item) => {
    counts[name] = items.length;
    const start = from[name] ?? 0;
    result[name] = items.slice(start, start + limits.items).map(describe);
  };

  if (want.has('skeleton') && skeleton === 'brief') {
    // Landmarks, indented by how they nest, and the headings within them.
    const LANDMARK_ROLES = new Set([
      'banner',
      'navigation',
      'main',
      'complementary',
      'contentinfo',
      'search',
      'form',
      'region',
      'dialog',
    ]);
    const LANDMARK_TAGS = new Set(['header', 'nav', 'main', 'aside', 'footer', 'form', 'dialog']);
    const lines = [];
    let left = 0;
    const walk = (el, depth) => {
      for (let child = el.firstElementChild; child; child = child.nextElementSibling) {
        const tag = child.localName;
        if (tag === 'script' || tag === 'style' || tag === 'template' || tag === 'svg') continue;
        const role = child.getAttribute('role');
        const heading = /^h[1-6]$/.test(tag) || role === 'heading';
        const landmark =
          LANDMARK_TAGS.has(tag) ||
          LANDMARK_ROLES.has(role) ||
          ((tag === 'section' || tag === 'article') &&
            (child.hasAttribute('aria-label') || child.hasAttribute('aria-labelledby')));
        if (!heading && !landmark) {
          walk(child, depth);
          continue;
        }
        // The box first, so that a section the browser skips is laid out before it is judged.
        child.getBoundingClientRect();
        if (!child.checkVisibility()) continue;
        if (lines.length >= limits.briefLines) {
          left += 1;
          if (landmark) walk(child, depth + 1);
          continue;
        }
        if (heading) {
          lines.push(
            `${' '.repeat(depth)}${role === 'heading' ? `h${child.getAttribute('aria-level') ?? 2}` : tag}: ${clip(child.textContent, 80)}`,
          );
          continue;
        }
        let line = `${' '.repeat(depth)}${tag}${child.id ? `#${child.id}` : ''}`;
        if (role && !LANDMARK_TAGS.has(tag)) line += `[role=${role}]`;
        const label = child.getAttribute('aria-label');
        if (label) line += ` '${clip(label, 40)}'`;
        lines.push(line);
        walk(child, depth + 1);
      }
    };
    if (document.body) walk(document.body, 0);
    if (left) lines.push(`… ${left} more landmarks and headings: ask for categories ["headings"] or ["skeleton"]`);
    result.skeleton = lines.join('\n');
  } else if (want.has('skeleton')) {
    const SKIP = new Set(['script', 'style', 'noscript', 'template', 'meta', 'link', 'head', 'br', 'wbr']);
    const lines = [];
    const signature = (el) => {
      let text = el.localName;
      if (el.id) text += `#${el.id}`;
      const classes = [...el.classList].slice(0, 2);
      if (classes.length) text += `.${classes.join('.')}`;
      return text;
    };
    const walk = (el, depth) => {
      if (lines.length >= limits.skeletonLines) return;
      const children = [...el.children].filter((child) => !SKIP.has(child.localName));
      const line = `${' '.repeat(depth)}${signature(el)}`;
      if (el.localName === 'svg' || el.localName === 'iframe' || el.localName === 'select') {
        lines.push(line);
        return;
      }
      if (depth >= maxDepth && children.length > 0) {
        lines.push(`${line} …${children.length}`);
        return;
      }
      lines.push(line);
      // Runs of alike siblings (same signature, same kinds of children) become
      // one of them and a count, "li*12 more".
      const shape = (child) => `${signature(child)}(${[...child.children].map(signature).join(',')})`;
      for (let i = 0; i < children.length;) {
        let j = i + 1;
        const sig = signature(children[i]);
        const first = shape(children[i]);
        while (j < children.length && shape(children[j]) === first) j += 1;
        if (j - i > 2) {
          walk(children[i], depth + 1);
          lines.push(`${' '.repeat(depth + 1)}${sig}*${j - i - 1} more`);
        } else {
          for (let k = i; k < j; k += 1) walk(children[k], depth + 1);
        }
        i = j;
      }
    };
    if (document.body) walk(document.body, 0);
    result.skeleton = lines.join('\n');
  }

  if (controls) result.controls = controlFinder(limits.controls, marks, from.interactive, clip, childrenOf);
  if (text) result.text = textReader({ ...limits.text, skip: from.text ?? 0 }, marks, clip, childrenOf);
  if (marks) result.boxes = marks.boxes;

  if (want.has('forms')) {
    take('forms', [...document.forms], (form) =>
      compactObject({
        sel: selectorOf(form),
        action: form.getAttribute('action') ? form.action : '',
        method: form.method,
        fields: [...form.elements]
          .filter(
            (el) =>
              el.localName !== 'fieldset' &&
              el.type !== 'hidden' &&
              el.type !== 'submit' &&
              el.type !== 'button' &&
              el.type !== 'reset' &&
              el.localName !== 'button',
          )
          .slice(0, limits.items)
          .map((el) =>
            compactObject({
              name: el.name,
              type: el.type,
              label: labelOf(el),
              required: el.required,
              sel: selectorOf(el),
            }),
          ),
      }),
    );
  }

  if (want.has('headings')) {
    take(
      'headings',
      [...document.querySelectorAll('h1, h2, h3, h4, h5, h6')].map(
        (h) => `${h.localName}: ${clip(h.textContent, 120)}`,
      ),
    );
  }

  if (want.has('links')) {
    const seen = new Set();
    const list = [];
    for (const a of document.querySelectorAll('a[href]')) {
      const href = a.href;
      const text = clip(a.textContent || a.getAttribute('aria-label') || a.title, 60);
      const key = `${text}\n${href}`;
      if (seen.has(key) || href.startsWith('javascript:')) continue;
      seen.add(key);
      list.push(compactObject({ text, href }));
    }
    take('links', list);
  }

  if (want.has('iframes')) {
    take('iframes', [...document.querySelectorAll('iframe, frame')], (frame) =>
      compactObject({
        sel: selectorOf(frame),
        src: frame.src,
        name: frame.name,
        title: frame.title,
      }),
    );
  }

  if (want.has('tables')) {
    take('tables', [...document.querySelectorAll('table')], (table) => {
      const headerRow = table.tHead?.rows[0] ?? [...table.rows].find((row) => row.querySelector('th'));
      const headers = headerRow ? [...headerRow.cells].map((cell) => clip(cell.textContent, 40)) : [];
      const rows =
        [...table.tBodies].reduce((n, body) => n + body.rows.length, 0) - (headerRow && !table.tHead ? 1 : 0);
      return compactObject({ sel: selectorOf(table), caption: clip(table.caption?.textContent ?? ''), headers, rows });
    });
  }

  if (want.has('media')) {
    take('media', [...document.querySelectorAll('img, video, audio, canvas')], (el) =>
      compactObject({
        sel: selectorOf(el),
        kind: el.localName,
        src: el.currentSrc || el.src || '',
        alt: clip(el.getAttribute('alt') ?? ''),
      }),
    );
  }

  // What was left out, and the cursor that pages on.
  const cut = Object.entries(counts)
    .filter(([name, n]) => n > result[name].length)
    .map(([name, n]) => {
      const start = from[name] ?? 0;
      const end = start + result[name].length;
      return `${name}: ${start + 1} to ${end} of ${n}${end < n ? `; the next with categories ["${name}@${end}"]` : ''}`;
    });
  if (cut.length) result.note = `cut: ${cut.join('; ')}`;
  return result;
}

// The expression evaluated in the page for one description.
export function collectScript(choice) {
  return `(${collectPage})(${JSON.stringify({ marksKey: MARKS_KEY, ...choice })}, ${findControls}, ${readText}, ${pageMarks}, ${clipText}, ${drawnChildren})`;
}
