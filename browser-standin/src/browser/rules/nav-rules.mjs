// Which addresses a page may load: http and https only, and for a tool's pages
// only the hosts of its domainsAllowed ("*" for all), for navigations,
// redirects and subrequests alike. Inline data: and blob: resources carry no
// address and are allowed as subresources, never as a navigation.
import { hostAllowed } from '../../child/guarded-fetch.mjs';

// domainsAllowed undefined: every host (the page context's own tab).
// Returns the reason a load is refused, or undefined when it may go.
export function loadProblem(address, { domainsAllowed, navigation = true } = {}) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return `not a valid address: ${JSON.stringify(String(address))}`;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    if (!navigation && (url.protocol === 'data:' || url.protocol === 'blob:')) return undefined;
    return `only http and https addresses are allowed (got ${url.protocol})`;
  }
  if (domainsAllowed !== undefined && !hostAllowed(url, domainsAllowed)) {
    return `${url.hostname} is not in metadata.domainsAllowed`;
  }
  return undefined;
}
