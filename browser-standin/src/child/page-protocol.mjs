// The page protocol: every method that a tool's page, a frame inside it and an
// element handle offer by a call to the application, declared once. The tool's
// side builds its proxies from these declarations (pages.mjs) and the
// application serves each of them (browser/pages/page-methods.mjs); a test keeps the
// two equal. It lives with the child code because a tool process may read
// nothing else of the stand-in.
//
// args: how the tool's arguments cross, in order:
//   'value'      as given (undefined crosses as null)
//   'fn'         a page function: a function crosses as its text, a string as it is
//   '...args'    the rest, which must be serialisable
//   '...values'  the rest, as given
// answer: what the tool gets back:
//   'value'      the answer as it comes
//   'handle'     an element handle, or null; 'handles' a list of them
//   'response'   a navigation's response, or null
//   'bytes'      a Buffer; 'capture' a Buffer, or base64 text with { encoding: 'base64' }
function method(args, answer = 'value') {
  return Object.freeze({ args: Object.freeze(args), answer });
}

const ONE = ['value'];
const TWO = ['value', 'value'];

// Reading and input, offered by a page and by a frame alike.
export const DOCUMENT_METHODS = Object.freeze({
  url: method([]),
  title: method([]),
  content: method([]),
  evaluate: method(['fn', '...args']),
  $eval: method(['value', 'fn', '...args']),
  $$eval: method(['value', 'fn', '...args']),
  waitForFunction: method(['fn', 'value', '...args']),
  waitForSelector: method(TWO, 'handle'),
  $: method(ONE, 'handle'),
  $$: method(ONE, 'handles'),
  click: method(TWO),
  type: method(['value', 'value', 'value']),
  hover: method(ONE),
  focus: method(ONE),
  select: method(['value', '...values']),
});

// Offered by a page alone. A name with a dot is a method of page.keyboard or
// page.mouse.
export const PAGE_METHODS = Object.freeze({
  goto: method(TWO, 'response'),
  reload: method(ONE, 'response'),
  goBack: method(ONE, 'response'),
  goForward: method(ONE, 'response'),
  waitForNavigation: method(ONE, 'response'),
  waitForNetworkIdle: method(ONE),
  setContent: method(TWO),
  'keyboard.press': method(TWO),
  'keyboard.type': method(TWO),
  'keyboard.down': method(ONE),
  'keyboard.up': method(ONE),
  'keyboard.sendCharacter': method(ONE),
  'mouse.click': method(['value', 'value', 'value']),
  'mouse.move': method(['value', 'value', 'value']),
  'mouse.wheel': method(ONE),
  setViewport: method(ONE),
  viewport: method([]),
  setUserAgent: method(ONE),
  setExtraHTTPHeaders: method(ONE),
  setDefaultTimeout: method(ONE),
  setDefaultNavigationTimeout: method(ONE),
  screenshot: method(ONE, 'capture'),
});

// What a page does on the tool's side alone: its address (reported by the
// application at every navigation, so that url() answers at once), its frames,
// its listeners and its end.
export const PAGE_LOCAL_METHODS = Object.freeze(['url', 'frame', 'isClosed', 'on', 'once', 'off', 'close']);

export const HANDLE_METHODS = Object.freeze({
  click: method(ONE),
  hover: method([]),
  focus: method([]),
  type: method(TWO),
  press: method(TWO),
  select: method(['...values']),
  evaluate: method(['fn', '...args']),
  $eval: method(['value', 'fn', '...args']),
  $$eval: method(['value', 'fn', '...args']),
  $: method(ONE, 'handle'),
  $$: method(ONE, 'handles'),
  boundingBox: method([]),
  isVisible: method([]),
  screenshot: method(ONE, 'bytes'),
  dispose: method([]),
});
