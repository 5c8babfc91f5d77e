// Serves the corpus folder on 127.0.0.1 (a free port), read-only, with the
// content types the pages need. Anything outside the folder, or missing,
// answers 404, as a missing asset would on a real site. A page asked for with
// "?content-visibility" gets a style sheet that lets the browser skip drawing
// its sections until they are scrolled to, as large documentation sites do.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';

const LAZY_SECTIONS = '<style>section, .searchable_section, #documentation > p, #documentation > pre, #column1 > *'
  + ' { content-visibility: auto; contain-intrinsic-size: auto 600px; }</style>';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

export async function startCorpusServer(folder) {
  const root = normalize(folder + sep);
  const server = createServer(async (request, response) => {
    const address = new URL(request.url, 'http://127.0.0.1');
    const pathname = decodeURIComponent(address.pathname);
    const file = normalize(join(root, pathname));
    try {
      if (!file.startsWith(root)) throw new Error('outside the corpus');
      let body = await readFile(file);
      if (address.searchParams.has('content-visibility') && extname(file) === '.html') {
        body = Buffer.from(body.toString('utf8').replace(/<\/head>/i, `${LAZY_SECTIONS}</head>`));
      }
      response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      response.end(body);
    } catch {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: (path) => `http://127.0.0.1:${port}${path}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
