// Whether a page is still as it was described: after each description the
// page is watched (its documents, open shadow roots and same-origin frames
// for mutations; input, scrolling, resizing, focus and the pointer, which can
// change what is shown without a mutation) until the first sign of a change,
// when the watch stops. A run that used the browser but left the described
// page as it was then costs no new reading: the stored answer still holds.
// The two functions are sent to the page as text.
const EVENTS = [
  'input',
  'change',
  'scroll',
  'resize',
  'focusin',
  'focusout',
  'pointerover',
  'pointerdown',
  'keydown',
  'toggle',
  'animationstart',
  'transitionstart',
];

export function watchPage(key, token, events) {
  window[key]?.stop();
  const observers = [];
  const windows = [];
  // Scroll events come a frame late: the view itself is compared too.
  const state = { token, dirty: false, stop: () => {}, view: () => [scrollX, scrollY, innerWidth, innerHeight].join() };
  state.at = state.view();
  const changed = () => {
    state.dirty = true;
    state.stop();
  };
  state.stop = () => {
    for (const observer of observers) observer.disconnect();
    for (const win of windows) for (const name of events) win.removeEventListener(name, changed, true);
  };
  const watch = (doc) => {
    const observer = new MutationObserver(changed);
    const options = { subtree: true, childList: true, attributes: true, characterData: true };
    observers.push(observer);
    const scan = (root) => {
      observer.observe(root, options);
      for (const el of root.querySelectorAll('*')) {
        if (el.shadowRoot) scan(el.shadowRoot);
        if (el.localName === 'iframe' || el.localName === 'frame') {
          let inner;
          try {
            inner = el.contentDocument;
          } catch {
            inner = null;
          }
          if (inner) watch(inner);
        }
      }
    };
    scan(doc);
    const win = doc.defaultView;
    if (win) {
      windows.push(win);
      for (const name of events) win.addEventListener(name, changed, { capture: true, passive: true });
    }
  };
  watch(document);
  Object.defineProperty(window, key, { value: state, enumerable: false, configurable: true });
  return true;
}

export function watchScript(key, token) {
  return `(${watchPage})(${JSON.stringify(key)}, ${JSON.stringify(token)}, ${JSON.stringify(EVENTS)})`;
}

// True when the watch of that token still runs: nothing changed since.
export function unchangedScript(key, token) {
  return `(() => { const w = window[${JSON.stringify(key)}]; return !!w && w.token === ${JSON.stringify(token)} && !w.dirty && w.view() === w.at; })()`;
}
