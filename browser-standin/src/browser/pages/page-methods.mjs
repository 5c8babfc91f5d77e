// What each method of the page protocol (../../child/page-protocol.mjs) does on
// the run's side: on a page, inside one of its frames, or on an element handle,
// with the tool's arguments checked and bounded and its page functions passed
// to the page as text. Navigations go through the run's navigate(), handles
// into its handle table.
import { DOCUMENT_METHODS } from '../../child/page-protocol.mjs';
import { frameOriginsProblem } from '../rules/frame-origins.mjs';
import { loadProblem } from '../rules/nav-rules.mjs';
import { actOnSelector, waitActionable } from './page-actionable.mjs';
import { checkCapture, checkViewport } from './page-limits.mjs';
import { PageOperationError } from './page-error.mjs';

const GOTO_OPTIONS = ['waitUntil', 'timeout', 'referer'];
const WAIT_OPTIONS = ['waitUntil', 'timeout', 'idleTime', 'concurrency', 'visible', 'hidden', 'polling'];
const CLICK_OPTIONS = ['button', 'clickCount', 'count', 'delay', 'offset'];
const SCREENSHOT_OPTIONS = [
  'type',
  'quality',
  'fullPage',
  'clip',
  'omitBackground',
  'captureBeyondViewport',
  'optimizeForSpeed',
];

function pick(options, keys) {
  if (options === null || typeof options !== 'object') return undefined;
  const copy = {};
  for (const key of keys) if (options[key] !== undefined) copy[key] = options[key];
  return copy;
}

// The tool's page function: its text goes to the page as puppeteer sends any
// function, and it is never compiled or run on this side.
function pageFunction(described, { elementFirst = false } = {}) {
  if (described?.fn !== undefined) {
    const fn = () => {};
    fn.toString = () => String(described.fn);
    return fn;
  }
  if (typeof described?.expr === 'string') {
    if (!elementFirst) return described.expr;
    // $eval with a string: the string is the function's text.
    const fn = () => {};
    fn.toString = () => described.expr;
    return fn;
  }
  throw new PageOperationError('a page function must be a function or a string');
}

// The frame shown by the iframe element that selector (or each selector of a
// list, one frame inside the other) names.
async function frameOf(page, selector) {
  let frame = page.mainFrame();
  for (const step of Array.isArray(selector) ? selector : [selector]) {
    const element = await frame.$(String(step));
    if (!element) throw new PageOperationError(`no frame element matches ${JSON.stringify(step)}`);
    const inner = await element.contentFrame();
    await element.dispose();
    if (!inner) throw new PageOperationError(`${JSON.stringify(step)} is not a frame element`);
    frame = inner;
  }
  return frame;
}

function checkAddress(address, domainsAllowed) {
  const problem = loadProblem(address, { domainsAllowed });
  if (problem) throw new PageOperationError(`navigation blocked: ${problem}`);
}

// Carries out one method for the run: on the page of entry; on the element
// handle numbered target; or, with frame (an iframe element's selector, or a
// list of them), inside that frame's document.
export async function carryOut(run, entry, { target, method, args, frame }) {
  if (frame !== null) {
    if (target !== null || !Object.hasOwn(DOCUMENT_METHODS, method)) {
      throw new PageOperationError(
        `frame.${method}() is not offered; a frame offers: ${Object.keys(DOCUMENT_METHODS).join(', ')}`,
      );
    }
    const subject = await frameOf(entry.page, frame);
    // An active tab may hold frames loaded before the run took it, and any
    // frame may hold a document written by another origin.
    const problem = await frameOriginsProblem(subject, run.domainsAllowed);
    if (problem)
      throw new PageOperationError(`the frame shows ${subject.url()}, which this tool may not use: ${problem}`);
    return SERVED_PAGE_METHODS[method](run, entry, subject, args);
  }
  if (target !== null) {
    const handle = run.handles.get(entry, target);
    if (!Object.hasOwn(SERVED_HANDLE_METHODS, method))
      throw new PageOperationError(`elementHandle.${method}() is not offered`);
    if (method === 'dispose') run.handles.forget(entry, String(target));
    return SERVED_HANDLE_METHODS[method](run, entry, handle, args);
  }
  if (!Object.hasOwn(SERVED_PAGE_METHODS, method)) throw new PageOperationError(`page.${method}() is not offered`);
  return SERVED_PAGE_METHODS[method](run, entry, entry.page, args);
}

export const SERVED_PAGE_METHODS = {
  async goto(run, entry, page, [url, options]) {
    checkAddress(url, run.domainsAllowed);
    return run.navigate(entry, () => page.goto(String(url), pick(options, GOTO_OPTIONS)));
  },
  reload(run, entry, page, [options]) {
    return run.navigate(entry, () => page.reload(pick(options, GOTO_OPTIONS)));
  },
  goBack(run, entry, page, [options]) {
    return run.navigate(entry, () => page.goBack(pick(options, GOTO_OPTIONS)));
  },
  goForward(run, entry, page, [options]) {
    return run.navigate(entry, () => page.goForward(pick(options, GOTO_OPTIONS)));
  },
  waitForNavigation(run, entry, page, [options]) {
    return run.navigate(entry, () => page.waitForNavigation(pick(options, GOTO_OPTIONS)), { earlier: true });
  },
  async waitForNetworkIdle(run, entry, page, [options]) {
    await page.waitForNetworkIdle(pick(options, WAIT_OPTIONS));
    return null;
  },
  async setContent(run, entry, page, [html, options]) {
    await page.setContent(String(html), pick(options, GOTO_OPTIONS));
    return null;
  },
  url: (run, entry, page) => page.url(),
  title: (run, entry, page) => page.title(),
  content: (run, entry, page) => page.content(),
  evaluate: (run, entry, page, [fn, ...args]) => page.evaluate(pageFunction(fn), ...args),
  $eval: (run, entry, page, [selector, fn, ...args]) =>
    page.$eval(String(selector), pageFunction(fn, { elementFirst: true }), ...args),
  $$eval: (run, entry, page, [selector, fn, ...args]) =>
    page.$$eval(String(selector), pageFunction(fn, { elementFirst: true }), ...args),
  async waitForFunction(run, entry, page, [fn, options, ...args]) {
    await page.waitForFunction(pageFunction(fn), pick(options, ['timeout', 'polling']), ...args);
    return null;
  },
  async waitForSelector(run, entry, page, [selector, options]) {
    return run.handles.keep(entry, await page.waitForSelector(String(selector), pick(options, WAIT_OPTIONS)));
  },
  async $(run, entry, page, [selector]) {
    return run.handles.keep(entry, await page.$(String(selector)));
  },
  async $$(run, entry, page, [selector]) {
    return (await page.$$(String(selector))).map((handle) => run.handles.keep(entry, handle));
  },
  // Click, type and hover act only on an element that would take them (page-actionable.mjs).
  async click(run, entry, page, [selector, options]) {
    const chosen = pick(options, CLICK_OPTIONS);
    await actOnSelector(page, String(selector), 'click', (handle) => handle.click(chosen), { offset: chosen?.offset });
    return null;
  },
  async type(run, entry, page, [selector, text, options]) {
    await actOnSelector(page, String(selector), 'type', (handle) =>
      handle.type(String(text), pick(options, ['delay'])),
    );
    return null;
  },
  async hover(run, entry, page, [selector]) {
    await actOnSelector(page, String(selector), 'hover', (handle) => handle.hover());
    return null;
  },
  async focus(run, entry, page, [selector]) {
    await page.focus(String(selector));
    return null;
  },
  select: (run, entry, page, [selector, ...values]) => page.select(String(selector), ...values.map(String)),
  async 'keyboard.press'(run, entry, page, [key, options]) {
    await page.keyboard.press(String(key), pick(options, ['delay', 'text']));
    return null;
  },
  async 'keyboard.type'(run, entry, page, [text, options]) {
    await page.keyboard.type(String(text), pick(options, ['delay']));
    return null;
  },
  async 'keyboard.down'(run, entry, page, [key]) {
    await page.keyboard.down(String(key));
    return null;
  },
  async 'keyboard.up'(run, entry, page, [key]) {
    await page.keyboard.up(String(key));
    return null;
  },
  async 'keyboard.sendCharacter'(run, entry, page, [text]) {
    await page.keyboard.sendCharacter(String(text));
    return null;
  },
  async 'mouse.click'(run, entry, page, [x, y, options]) {
    await page.mouse.click(Number(x), Number(y), pick(options, CLICK_OPTIONS));
    return null;
  },
  async 'mouse.move'(run, entry, page, [x, y, options]) {
    await page.mouse.move(Number(x), Number(y), pick(options, ['steps']));
    return null;
  },
  async 'mouse.wheel'(run, entry, page, [options]) {
    await page.mouse.wheel(pick(options, ['deltaX', 'deltaY']));
    return null;
  },
  async setViewport(run, entry, page, [viewport]) {
    checkViewport(viewport);
    await page.setViewport(
      pick(viewport, ['width', 'height', 'deviceScaleFactor', 'isMobile', 'hasTouch', 'isLandscape']),
    );
    return null;
  },
  viewport: (run, entry, page) => page.viewport(),
  async setUserAgent(run, entry, page, [userAgent]) {
    await page.setUserAgent(String(userAgent));
    return null;
  },
  async setExtraHTTPHeaders(run, entry, page, [headers]) {
    await page.setExtraHTTPHeaders(Object.fromEntries(Object.entries(headers ?? {}).map(([k, v]) => [k, String(v)])));
    return null;
  },
  setDefaultTimeout: (run, entry, page, [ms]) => {
    page.setDefaultTimeout(Number(ms));
    return null;
  },
  setDefaultNavigationTimeout: (run, entry, page, [ms]) => {
    page.setDefaultNavigationTimeout(Number(ms));
    return null;
  },
  async screenshot(run, entry, page, [options]) {
    const chosen = pick(options, SCREENSHOT_OPTIONS) ?? {};
    const pageSize = chosen.fullPage
      ? await page.evaluate(() => ({
          width: document.documentElement.scrollWidth,
          height: document.documentElement.scrollHeight,
        }))
      : undefined;
    checkCapture({ clip: chosen.clip, pageSize, deviceScaleFactor: page.viewport()?.deviceScaleFactor });
    const bytes = await page.screenshot(chosen);
    return { base64: Buffer.from(bytes).toString('base64') };
  },
};

export const SERVED_HANDLE_METHODS = {
  async click(run, entry, handle, [options]) {
    const chosen = pick(options, CLICK_OPTIONS);
    await waitActionable(handle, 'click', { offset: chosen?.offset });
    await handle.click(chosen);
    return null;
  },
  async hover(run, entry, handle) {
    await waitActionable(handle, 'hover', {});
    await handle.hover();
    return null;
  },
  async focus(run, entry, handle) {
    await handle.focus();
    return null;
  },
  async type(run, entry, handle, [text, options]) {
    await waitActionable(handle, 'type', {});
    await handle.type(String(text), pick(options, ['delay']));
    return null;
  },
  async press(run, entry, handle, [key, options]) {
    await handle.press(String(key), pick(options, ['delay', 'text']));
    return null;
  },
  select: (run, entry, handle, values) => handle.select(...values.map(String)),
  evaluate: (run, entry, handle, [fn, ...args]) => handle.evaluate(pageFunction(fn, { elementFirst: true }), ...args),
  $eval: (run, entry, handle, [selector, fn, ...args]) =>
    handle.$eval(String(selector), pageFunction(fn, { elementFirst: true }), ...args),
  $$eval: (run, entry, handle, [selector, fn, ...args]) =>
    handle.$$eval(String(selector), pageFunction(fn, { elementFirst: true }), ...args),
  async $(run, entry, handle, [selector]) {
    return run.handles.keep(entry, await handle.$(String(selector)));
  },
  async $$(run, entry, handle, [selector]) {
    return (await handle.$$(String(selector))).map((h) => run.handles.keep(entry, h));
  },
  boundingBox: (run, entry, handle) => handle.boundingBox(),
  isVisible: (run, entry, handle) => handle.isVisible(),
  async screenshot(run, entry, handle, [options]) {
    const box = await handle.boundingBox();
    checkCapture({ clip: box ?? undefined, deviceScaleFactor: entry.page.viewport()?.deviceScaleFactor });
    const bytes = await handle.screenshot(pick(options, SCREENSHOT_OPTIONS));
    return { base64: Buffer.from(bytes).toString('base64') };
  },
  async dispose(run, entry, handle) {
    await handle.dispose();
    return null;
  },
};
