// The in-page half of the reference: one self-contained function that
// puppeteer sends into a frame, so that it holds every rule it uses.
//
//   pageProbe(document, 'mark', prefix)  finds the frame's controls (its own
//     document and every open shadow root in it, not its iframes), marks each
//     with data-bench-ref="<prefix><n>" and returns one descriptor each;
//   pageProbe(element, 'judge')          says whether an element is visible and
//     which reference control it is, if any.
//
// "Control" and "visible" are the shared definition that the page engine is
// measured against: candidates are links, buttons, fields, summaries,
// contenteditable, ARIA widget roles, onclick, tabindex >= 0 and the topmost
// element of a pointer cursor that is inside no other candidate; visible is
// checkVisibility with opacity and visibility, a box wider and taller than 0,
// and not entirely off the canvas to the left or top. The reference page is
// drawn whole (reference.mjs turns content-visibility off), so that content
// the browser would skip until it is scrolled to counts as what a person
// scrolling there finds.
export function pageProbe(target, op, prefix) {
  const WIDGET_ROLES = new Set(['button', 'link', 'checkbox', 'radio', 'switch', 'tab', 'menuitem', 'menuitemcheckbox',
    'menuitemradio', 'option', 'combobox', 'listbox', 'slider', 'spinbutton', 'textbox', 'searchbox', 'treeitem']);

  function isVisible(el) {
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true, contentVisibilityAuto: true })) return false;
    const box = el.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) return false;
    const view = el.ownerDocument.defaultView;
    return !(box.right + view.scrollX < 0 || box.bottom + view.scrollY < 0);
  }

  function roleOf(el) {
    return (el.getAttribute('role') ?? '').trim().toLowerCase().split(/\s+/)[0];
  }

  // Candidates by what they are, before the pointer-cursor rule.
  function isDeclaredControl(el) {
    const tag = el.localName;
    if ((tag === 'a' || tag === 'area') && el.hasAttribute('href')) return true;
    if (tag === 'button' || tag === 'select' || tag === 'textarea' || tag === 'summary') return true;
    if (tag === 'input') return el.type !== 'hidden';
    const editable = el.getAttribute('contenteditable');
    if (editable !== null && editable.trim().toLowerCase() !== 'false') return true;
    const role = roleOf(el);
    if (WIDGET_ROLES.has(role)) return true;
    if (role === 'gridcell' && el.hasAttribute('tabindex')) return true;
    if (el.hasAttribute('onclick')) return true;
    const tabindex = Number.parseInt(el.getAttribute('tabindex') ?? '', 10);
    return tabindex >= 0;
  }

  // The parent whose style an element inherits: its slot when it is slotted,
  // the host for the top of a shadow tree.
  function flatParent(el) {
    return el.assignedSlot ?? el.parentElement ?? el.parentNode?.host ?? null;
  }

  function hasPointer(el) {
    return el.ownerDocument.defaultView.getComputedStyle(el).cursor === 'pointer';
  }

  function describe(el, visible, ref) {
    const role = roleOf(el);
    const kind = role || (el.localName === 'input' ? `input[${el.type}]` : el.localName);
    const text = (el.getAttribute('aria-label') || el.innerText || el.value || '').trim()
      || el.querySelector('img[alt]')?.getAttribute('alt') || el.getAttribute('title') || '';
    return { ref, kind, text: text.replace(/\s+/g, ' ').slice(0, 40), inShadow: el.getRootNode() instanceof ShadowRoot, visible };
  }

  if (op === 'judge') {
    return { ref: target.getAttribute('data-bench-ref'), visible: isVisible(target) };
  }

  // Every element of the document and of its open shadow roots, in order.
  const elements = [];
  const walk = (root) => {
    for (const el of root.querySelectorAll('*')) {
      elements.push(el);
      if (el.shadowRoot) walk(el.shadowRoot);
    }
  };
  walk(target);

  const declared = new Set(elements.filter(isDeclaredControl));
  const insideDeclared = (el) => {
    for (let up = flatParent(el); up; up = flatParent(up)) if (declared.has(up)) return true;
    return false;
  };
  const controls = elements.filter((el) => declared.has(el) || (hasPointer(el) && !(flatParent(el) && hasPointer(flatParent(el))) && !insideDeclared(el)));
  return controls.map((el, i) => {
    const ref = `${prefix}${i}`;
    el.setAttribute('data-bench-ref', ref);
    return describe(el, isVisible(el), ref);
  });
}
