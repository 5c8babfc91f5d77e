// Each tab's request guard: every load of a page passes the rules of whoever
// holds the page now (the navigation rules of nav-rules.mjs), dialogs are
// dismissed so that a page cannot stall its tool. The windows a page opens are
// judged before they load by the popup gate (popup-gate.mjs, page-host.mjs).
import { loadProblem } from './nav-rules.mjs';

const pageRules = new WeakMap();

// rules: { domainsAllowed, onBlocked(url, problem, request), requestId(request) }.
// Called again for the same page, it hands the page to the new rules.
export async function guardPage(page, rules) {
  const guarded = pageRules.has(page);
  pageRules.set(page, rules);
  if (guarded) return;
  await page.setRequestInterception(true);
  page.on('request', (request) => {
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
