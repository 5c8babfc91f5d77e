// The tool process's fetch underneath the guard: the process has no network of
// its own (its sandbox has no route out), so each request is handed to the
// application over the private channel, which checks it against the run's
// rules again, makes it, and sends the whole answer back. Redirects are not
// followed there: the guard above follows them hop by hop.
// ask(payload) -> Promise of the application's answer.
export function relayedFetch(ask) {
  return async function fetch(input, init) {
    const request = new Request(input, init);
    const body = request.body === null ? null : Buffer.from(await request.arrayBuffer()).toString('base64');
    const answer = await ask({ url: request.url, method: request.method, headers: [...request.headers], body });
    // A response to HEAD, or with one of these statuses, has no body.
    const empty = request.method === 'HEAD' || [204, 205, 304].includes(answer.status);
    const response = new Response(empty ? null : Buffer.from(answer.body, 'base64'), {
      status: answer.status,
      statusText: answer.statusText,
      headers: answer.headers,
    });
    Object.defineProperty(response, 'url', { value: answer.url });
    return response;
  };
}
