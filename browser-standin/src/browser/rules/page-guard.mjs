// Each tab's request guard: every load of a page passes the rules of whoever
// holds the page now (the navigation rules of nav-rules.mjs), dialogs are
// dismissed so that a page cannot stall its tool. The windows a page opens are
// judged before they load by the popup gate (popup-gate.mjs, page-host.mjs).
import { loadProblem } from './nav-rules.mjs';

const pageRules = new WeakMap();
// A dedicated worker's request is held on its page's session but may be
// announced on the worker's own after that, and the driver then binds it to
// the worker's session, where letting it go or refusing it fails unseen: the
// request would wait forever. The driver's request is bound back to the
// session that holds it.
const HELD_KEPT = 1000;

// Returns the function that binds each request the driver hands over to the
// session holding it.
function bindToHolder(page) {
  // puppeteer keeps the page's own session as _client().
  const session = page._client();
  // The interception ids of the requests this session holds, the latest few.
  const held = new Set();
  session.on('Fetch.requestPaused', ({ requestId }) => {
    held.add(requestId);
    if (held.size > HELD_KEPT) held.delete(held.values().next().value);
  });
  // puppeteer keeps the interception id of a request as _interceptionId.
  return (request) => {
    if (!held.delete(request._interceptionId)) return;
    if (request.client !== session) request.client = session;
  };
}

// rules: { domainsAllowed, onBlocked(url, problem, request), requestId(request) }.
// Called again for the same page, it hands the page to the new rules.
export async function guardPage(page, rules) {
  const guarded = pageRules.has(page);
  pageRules.set(page, rules);
  if (guarded) return;
  const bind = bindToHolder(page);
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    bind(request);
    if (request.isInterceptResolutionHandled()) return;
    const { domainsAllowed, onBlocked, requestId = () => undefined } = pageRules.get(page);
    requestId(request);
    const problem = loadProblem(request.url(), { domainsAllowed, navigation: request.isNavigationRequest() });
    if (problem) {
      onBlocked?.(request.url(), problem, request);
      request.abort('accessdenied').catch(() => {});
      return;
    }
    request.continue().catch(() => {});
  });
  page.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
}
