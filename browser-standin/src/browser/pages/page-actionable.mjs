// Before a tool's click, hover or type, the element must be one a person
// could act on: attached, visible, enabled (not for a hover: a disabled
// button may show a tooltip), not moving, and the element that receives the
// pointer at the point the action would use, not a banner or a dialog on top
// of it. Until it is, the check is tried again for a short while; then the
// action fails and names the element in the way, so that the tool does not
// click what happens to cover its target.
import { PageOperationError } from './page-error.mjs';

export const ACTIONABLE_WAIT_MS = 2000;
const RETRY_MS = 100;

// Runs in the page on the element: why it cannot take the action now, or
// nothing. Sent as text, so it uses nothing from this module's scope.
async function whyNot(el, action, offset) {
  const clip = (text, max) => {
    const clean = (text ?? '').replace(/\s+/g, ' ').trim();
    return clean.length > max ? `${clean.slice(0, max - 1)}…` : clean;
  };
  // A short selector and what the element shows, to name it in a message.
  const describe = (node) => {
    const steps = [];
    for (let n = node, depth = 0; n && n.nodeType === 1 && depth < 4; n = n.parentElement, depth += 1) {
      if (n.id) {
        steps.unshift(`${n.localName}#${CSS.escape(n.id)}`);
        break;
      }
      const classes = [...n.classList]
        .slice(0, 2)
        .map((c) => `.${CSS.escape(c)}`)
        .join('');
      const parent = n.parentElement;
      const index = parent ? [...parent.children].indexOf(n) + 1 : 1;
      steps.unshift(
        classes
          ? `${n.localName}${classes}`
          : parent && parent.children.length > 1
            ? `${n.localName}:nth-child(${index})`
            : n.localName,
      );
      if (n.localName === 'body') break;
    }
    const shown = clip(
      node.getAttribute('aria-label') || node.innerText || node.value || node.getAttribute('title') || '',
      40,
    );
    return `${steps.join(' > ')}${shown ? ` ("${shown}")` : ''}`;
  };
  const flatContains = (outer, inner) => {
    for (let n = inner; n; n = n.parentNode ?? n.host) if (n === outer) return true;
    return false;
  };
  if (!el.isConnected) return { problem: 'is no longer attached to the page', self: '' };
  const no = (problem) => ({ problem, self: describe(el) });
  const view = el.ownerDocument.defaultView;
  // The box first: in a subtree the browser skips, asking for it lays the element out.
  let box = el.getBoundingClientRect();
  if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return no('is not visible');
  if (!(box.width > 0 && box.height > 0)) return no('is not visible (it has no size)');
  if (action !== 'hover' && (el.matches(':disabled') || el.closest('[aria-disabled="true"]'))) return no('is disabled');
  if (action === 'type' && el.matches('[readonly]')) return no('is read-only');
  // Where the action would go: as puppeteer does, into view first.
  if (box.top < 0 || box.left < 0 || box.bottom > view.innerHeight || box.right > view.innerWidth) {
    el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
    box = el.getBoundingClientRect();
  }
  // Stable: the same box one frame later (or after 50 ms where frames are not drawn).
  await Promise.race([
    new Promise((resolve) => view.requestAnimationFrame(resolve)),
    new Promise((resolve) => view.setTimeout(resolve, 50)),
  ]);
  const later = el.getBoundingClientRect();
  if (later.x !== box.x || later.y !== box.y || later.width !== box.width || later.height !== box.height)
    return no('is moving (its box is not yet stable)');
  const x = box.left + (offset && Number.isFinite(offset.x) ? offset.x : box.width / 2);
  const y = box.top + (offset && Number.isFinite(offset.y) ? offset.y : box.height / 2);
  if (x < 0 || y < 0 || x >= view.innerWidth || y >= view.innerHeight)
    return no(`lies outside the viewport at (${Math.round(x)}, ${Math.round(y)})`);
  const hitAt = (doc, px, py) => {
    let hit = doc.elementFromPoint(px, py);
    while (hit?.shadowRoot) {
      const inner = hit.shadowRoot.elementFromPoint(px, py);
      if (!inner || inner === hit) break;
      hit = inner;
    }
    return hit;
  };
  const refused = (hit, px, py) =>
    no(
      `would not receive the ${action === 'click' ? 'click' : 'pointer'}: ${describe(hit)} is on top of it at (${Math.round(px)}, ${Math.round(py)})`,
    );
  const hit = hitAt(el.ownerDocument, x, y);
  if (!hit) return no(`receives no pointer at (${Math.round(x)}, ${Math.round(y)})`);
  if (!flatContains(el, hit) && hit.closest('label')?.control !== el) return refused(hit, x, y);
  // In a frame, the point must reach the frame too: nothing of the page
  // around it (a banner over the frame) may lie on top.
  let px = x;
  let py = y;
  for (let win = view; win.frameElement; win = win.frameElement.ownerDocument.defaultView) {
    const frame = win.frameElement;
    const parentView = frame.ownerDocument.defaultView;
    let outer = frame.getBoundingClientRect();
    const style = parentView.getComputedStyle(frame);
    const inset = (side) => parseFloat(style[`border${side}Width`]) + parseFloat(style[`padding${side}`]);
    if (
      outer.top < 0 ||
      outer.left < 0 ||
      outer.bottom > parentView.innerHeight ||
      outer.right > parentView.innerWidth
    ) {
      frame.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
      outer = frame.getBoundingClientRect();
    }
    px += outer.left + inset('Left');
    py += outer.top + inset('Top');
    const above = hitAt(frame.ownerDocument, px, py);
    if (above !== frame)
      return above ? refused(above, px, py) : no(`receives no pointer at (${Math.round(px)}, ${Math.round(py)})`);
  }
  return undefined;
}

// Waits until the element (an element handle) can take the action; fails
// with the reason it cannot. name: how the message names the target (its
// selector), beside what the element shows; said: the whole wait, as the
// message tells it, when part of it went on finding the element.
export async function waitActionable(
  handle,
  action,
  { name, offset, waitMs = ACTIONABLE_WAIT_MS, said = waitMs } = {},
) {
  const deadline = Date.now() + waitMs;
  for (;;) {
    let problem;
    try {
      problem = await handle.evaluate(whyNot, action, offset ?? null);
    } catch (err) {
      // A handle whose document went away.
      if (!/context|detached|not attached|Cannot find/i.test(err.message)) throw err;
      problem = { problem: 'is no longer attached to the page', self: '' };
    }
    if (!problem) return;
    if (Date.now() + RETRY_MS > deadline) {
      const target =
        [name, problem.self && (name ? `(${problem.self})` : problem.self)].filter(Boolean).join(' ') || 'the element';
      throw new PageOperationError(
        `${action} refused: ${target} ${problem.problem} (waited ${Math.round(said / 100) / 10} s)`,
      );
    }
    await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
  }
}

// The element a selector names in a page or frame, waited for briefly, then
// checked as above before the action runs on it.
export async function actOnSelector(subject, selector, action, perform, { offset } = {}) {
  const deadline = Date.now() + ACTIONABLE_WAIT_MS;
  let handle = await subject.$(selector);
  while (!handle && Date.now() + RETRY_MS <= deadline) {
    await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
    handle = await subject.$(selector);
  }
  if (!handle)
    throw new PageOperationError(
      `${action} refused: no element matches ${JSON.stringify(selector)} (waited ${ACTIONABLE_WAIT_MS / 1000} s)`,
    );
  try {
    await waitActionable(handle, action, {
      name: JSON.stringify(selector),
      offset,
      waitMs: Math.max(deadline - Date.now(), RETRY_MS),
      said: ACTIONABLE_WAIT_MS,
    });
    return await perform(handle);
  } finally {
    await handle.dispose().catch(() => {});
  }
}
