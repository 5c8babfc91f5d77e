// A small web site on 127.0.0.1 for the browser tests and benchmarks: a page
// with forms, links, iframes, tables and media, a slow page, a redirect to a
// domain that no test allows, a page that points at local files, and a huge
// page. It links to nothing else that a browser would load.
import http from 'node:http';
import zlib from 'node:zlib';

export const NOT_ALLOWED_URL = 'http://not-allowed.test/';

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

// A PNG of one colour, made here so that no file is needed.
export function solidPng(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

const page = (title, body, head = '') => `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title>${head}</head><body>${body}</body></html>`;

// Every click is recorded and no click navigates, so a test can click every
// element of the page in turn.
const CLICK_RECORDER = `<script>
window.clicked = [];
document.addEventListener('click', (e) => { window.clicked.push(e.target); e.preventDefault(); }, true);
</script>`;

const SHOWCASE = page('Fixture showcase', `
<header id="top"><nav class="main-nav"><ul>
  <li><a href="/">Home</a></li><li><a href="/news">News</a></li><li><a href="/slow?ms=200">Slow page</a></li>
  <li><a href="${NOT_ALLOWED_URL}elsewhere">Elsewhere</a></li>
</ul></nav></header>
<main>
  <h1>Fixture showcase</h1>
  <section class="card"><h2>Sign in</h2>
    <form id="login" action="/signin" method="post">
      <label for="user">User name</label><input id="user" name="user" type="text" required>
      <label>Password <input name="password" type="password" required></label>
      <label>Remember me <input name="remember" type="checkbox"></label>
      <select name="plan"><option value="free">Free</option><option value="pro">Pro</option></select>
      <textarea name="note" placeholder="A note"></textarea>
      <input type="hidden" name="token" value="t">
      <button type="submit">Sign in</button>
    </form>
  </section>
  <section class="card"><h2>Search</h2>
    <form action="/search"><input name="q" type="search" aria-label="Search terms"><button>Go</button></form>
  </section>
  <section><h2>Prices</h2>
    <table class="prices"><caption>Plans and prices</caption>
      <thead><tr><th>Plan</th><th>Monthly</th><th>Yearly</th></tr></thead>
      <tbody><tr><td>Free</td><td>0</td><td>0</td></tr><tr><td>Pro</td><td>9</td><td>90</td></tr><tr><td>Team</td><td>29</td><td>290</td></tr></tbody>
    </table>
  </section>
  <section><h2>Media</h2>
    <img src="/image.png" alt="A red square" width="40" height="40">
    <video src="/clip.webm" width="80" height="40" controls></video>
    <audio src="/sound.ogg" controls></audio>
  </section>
  <section><h3>Embedded</h3><iframe src="/frame" name="inner" title="Inner frame" width="200" height="80"></iframe></section>
  <div class="actions"><button type="button">Save</button><button type="button">Save</button>
    <span role="button" tabindex="0">Pseudo button</span><a href="#details">Details</a></div>
</main>
<footer><p>Fixture site</p></footer>`, CLICK_RECORDER);

const NEWS = page('Fixture news', `<h1>News</h1><h2>First story</h2><p>Text.</p><h3>A detail</h3>
<img src="/image.png" alt="square"><script src="/app.js"></script>`, '<link rel="stylesheet" href="/style.css">');

// A page that reaches for a local file by every plain route.
const localFiles = (file) => page('Local files', `<h1>Local files</h1>
<iframe id="local" src="file://${file}"></iframe><img id="pic" src="file://${file}">
<a id="link" href="file://${file}">local</a><script>fetch('file://${file}').then((r) => r.text()).then((t) => { document.title = t; }, () => {});</script>`);

const MIXED = page('Mixed', `<h1>Mixed</h1><img id="outside" src="${NOT_ALLOWED_URL}pixel.png"><img id="inside" src="/image.png">`);

function hugePage() {
  const rows = Array.from({ length: 6000 }, (_, i) => `<tr><td><a href="/item/${i}">Item number ${i}</a></td><td><button type="button" class="buy">Buy ${i}</button></td></tr>`);
  return page('Huge page', `<h1>Huge page</h1><table><thead><tr><th>Item</th><th>Action</th></tr></thead><tbody>${rows.join('')}</tbody></table>`);
}

export async function startFixtureSite() {
  const requests = [];
  const png = solidPng(40, 40, [200, 30, 30]);
  const huge = hugePage();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://fixture');
    requests.push(url.pathname);
    const html = (status, text) => {
      res.writeHead(status, { 'content-type': 'text/html; charset=utf-8' });
      res.end(text);
    };
    switch (url.pathname) {
      case '/': return html(200, SHOWCASE);
      case '/news': return html(200, NEWS);
      case '/frame': return html(200, page('Inner', '<p>Inner frame</p><a href="/news">News in a frame</a>'));
      case '/local-files': return html(200, localFiles(url.searchParams.get('path') ?? '/etc/hostname'));
      case '/mixed': return html(200, MIXED);
      case '/huge': return html(200, huge);
      case '/redirect-out':
        res.writeHead(302, { location: NOT_ALLOWED_URL });
        return res.end();
      case '/redirect-in':
        res.writeHead(302, { location: '/news' });
        return res.end();
      case '/slow': {
        const ms = Math.min(Number(url.searchParams.get('ms')) || 3000, 60_000);
        const timer = setTimeout(() => html(200, page('Slow page', `<h1>Slow after ${ms} ms</h1>`)), ms);
        res.on('close', () => clearTimeout(timer));
        return undefined;
      }
      case '/image.png':
        res.writeHead(200, { 'content-type': 'image/png' });
        return res.end(png);
      case '/style.css':
        res.writeHead(200, { 'content-type': 'text/css' });
        return res.end('body { font-family: sans-serif; }');
      case '/app.js':
        res.writeHead(200, { 'content-type': 'text/javascript' });
        return res.end('document.body.dataset.ready = "yes";');
      default:
        return html(404, page('Not found', '<h1>Not found</h1>'));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: (pathname) => `${origin}${pathname}`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
