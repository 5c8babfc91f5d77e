// fetch as tools see it: only when metadata.networkEnabled is true, only to the
// hosts of metadata.domainsAllowed ("*" for all), and redirects are followed
// here, hop by hop, so that an allowed host cannot hand the request on to one
// that is not. The HTTP dispatcher behind fetch is reachable from script code
// through a global symbol, so it is replaced by one that applies the same rule.
// currentBounds() gives { networkEnabled, domainsAllowed } at the time of use.
const MAX_REDIRECTS = 20;
const REDIRECT_STATUSES = new Set([301, 302, 303, 307, 308]);

// An IPv4 address in its canonical dotted form (URL parsing gives hosts that form).
const IPV4 = /^\d{1,3}(\.\d{1,3}){3}$/;

function isAddress(host) {
  return IPV4.test(host) || host.startsWith('[');
}

// A host name matches itself and its subdomains; an IP address (v4, or v6 in
// brackets as URLs write it) matches only itself, since "subdomains" of an
// address would be other addresses.
export function hostAllowed(url, domainsAllowed) {
  const host = url.hostname.toLowerCase();
  const hostWithPort = url.host.toLowerCase();
  const address = isAddress(host);
  return domainsAllowed.some((entry) => {
    const domain = String(entry).trim().toLowerCase();
    if (domain === '*') return true;
    if (host === domain || hostWithPort === domain) return true;
    // An IPv6 entry may be written without brackets.
    if (address && host === `[${domain}]`) return true;
    if (address) return false;
    if (domain.startsWith('*.')) return host.endsWith(domain.slice(1));
    return host.endsWith(`.${domain}`);
  });
}

export function checkAddress(url, { networkEnabled, domainsAllowed }) {
  if (!networkEnabled) {
    throw new TypeError(
      'fetch blocked: network access is disabled for this tool (set metadata.networkEnabled to true)',
    );
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new TypeError(`fetch blocked: only http and https addresses are allowed (got ${url.protocol})`);
  }
  if (!hostAllowed(url, domainsAllowed)) {
    throw new TypeError(`fetch blocked: ${url.hostname} is not in metadata.domainsAllowed`);
  }
}

export function guardFetch(realFetch, currentBounds) {
  return async function fetch(input, init = {}) {
    let request = new Request(input, init);
    let url = new URL(request.url);
    checkAddress(url, currentBounds());
    if (request.redirect !== 'follow') return realFetch(request);
    // The body may be needed again for a 307/308 hop, so it is read once up front.
    let body = request.body === null ? null : await request.arrayBuffer();
    let method = request.method;
    for (let hop = 0; ; hop++) {
      const response = await realFetch(url, {
        method,
        headers: request.headers,
        body,
        redirect: 'manual',
        signal: request.signal,
      });
      const location = response.headers.get('location');
      if (!REDIRECT_STATUSES.has(response.status) || location === null) return response;
      if (hop === MAX_REDIRECTS) throw new TypeError('fetch failed: too many redirects');
      await response.body?.cancel();
      url = new URL(location, url);
      checkAddress(url, currentBounds());
      if (response.status === 303 || ((response.status === 301 || response.status === 302) && method === 'POST')) {
        method = method === 'HEAD' ? 'HEAD' : 'GET';
        body = null;
        request = new Request(url, { method, headers: withoutBodyHeaders(request.headers) });
      }
    }
  };
}

function withoutBodyHeaders(headers) {
  const copy = new Headers(headers);
  for (const name of ['content-type', 'content-length', 'content-encoding', 'content-language', 'content-location'])
    copy.delete(name);
  return copy;
}

// The dispatcher takes the origin of each request apart from its path, and would
// follow redirects or hand over the raw connection (upgrade, CONNECT) if asked.
export function guardDispatcher(realDispatcher, currentBounds) {
  return Object.freeze({
    dispatch(options, handler) {
      const url = new URL(String(options?.origin));
      checkAddress(url, currentBounds());
      if (options.upgrade || String(options.method).toUpperCase() === 'CONNECT') {
        throw new TypeError('fetch blocked: upgraded connections are not available to tools');
      }
      return realDispatcher.dispatch(
        { ...options, origin: url.origin, maxRedirections: 0, upgrade: undefined },
        handler,
      );
    },
  });
}
