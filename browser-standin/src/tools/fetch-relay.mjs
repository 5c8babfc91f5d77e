// Makes the requests of tool processes, which have no network of their own:
// each one is checked against the run's rules here (the process is not
// trusted to have checked it), made without following redirects (the tool
// process's guard follows them, and each hop comes back here to be checked),
// and answered whole, within a size bound.
import { checkAddress } from '../child/guarded-fetch.mjs';

export const MAX_RELAYED_BYTES = 32 * 1024 * 1024;

export class RelayError extends Error {}

// payload: { url, method, headers: [[name, value]], body: base64 or null }.
// bounds: the run's { networkEnabled, domainsAllowed }; timeoutMs: the run's.
export async function relayFetch(payload, bounds, { timeoutMs }) {
  let url;
  try {
    url = new URL(String(payload?.url));
  } catch {
    throw new RelayError('fetch failed: not a valid address');
  }
  checkAddress(url, bounds);
  const body =
    payload.body === null || payload.body === undefined ? undefined : Buffer.from(String(payload.body), 'base64');
  if (body && body.length > MAX_RELAYED_BYTES)
    throw new RelayError(`fetch failed: the request body is over ${MAX_RELAYED_BYTES} bytes`);
  const response = await fetch(url, {
    method: String(payload.method ?? 'GET'),
    headers: Array.isArray(payload.headers)
      ? payload.headers.map(([name, value]) => [String(name), String(value)])
      : [],
    body,
    redirect: 'manual',
    signal: AbortSignal.timeout(timeoutMs),
  });
  const chunks = [];
  let size = 0;
  if (response.body) {
    for await (const chunk of response.body) {
      size += chunk.length;
      if (size > MAX_RELAYED_BYTES) {
        await response.body.cancel().catch(() => {});
        throw new RelayError(`fetch failed: the response of ${url.href} is over ${MAX_RELAYED_BYTES} bytes`);
      }
      chunks.push(chunk);
    }
  }
  return {
    url: url.href,
    status: response.status,
    statusText: response.statusText,
    headers: [...response.headers],
    body: Buffer.concat(chunks).toString('base64'),
  };
}
