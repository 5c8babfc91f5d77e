// A small web site on 127.0.0.1 for the browser tests and benchmarks: a page
// with forms, links, iframes, tables and media, a page of widgets (shadow DOM,
// a same-origin frame, ARIA roles, hidden controls), a login whose success
// page differs, a page whose script never yields, a slow page, a redirect to a
// domain that no test allows, a page that points at local files, a CSV file
// sent as an attachment (a download), and a huge page. It links to nothing else
// that a browser would load.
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
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', pixels),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const page = (title, body, head = '') =>
  `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title>${head}</head><body>${body}</body></html>`;

// Every click is recorded and no click navigates, so a test can click every
// element of the page in turn.
const CLICK_RECORDER = `<script>
window.clicked = [];
document.addEventListener('click', (e) => { window.clicked.push(e.target); e.preventDefault(); }, true);
</script>`;

const SHOWCASE = page(
  'Fixture showcase',
  `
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
<footer><p>Fixture site</p></footer>`,
  CLICK_RECORDER,
);

const NEWS = page(
  'Fixture news',
  `<h1>News</h1><h2>First story</h2><p>Text.</p><h3>A detail</h3>
<img src="/image.png" alt="square"><script src="/app.js"></script>`,
  '<link rel="stylesheet" href="/style.css">',
);

// A page that reaches for a local file by every plain route.
const localFiles = (file) =>
  page(
    'Local files',
    `<h1>Local files</h1>
<iframe id="local" src="file://${file}"></iframe><img id="pic" src="file://${file}">
<a id="link" href="file://${file}">local</a><script>fetch('file://${file}').then((r) => r.text()).then((t) => { document.title = t; }, () => {});</script>`,
  );

const MIXED = page(
  'Mixed',
  `<h1>Mixed</h1><img id="outside" src="${NOT_ALLOWED_URL}pixel.png"><img id="inside" src="/image.png">`,
);

// Controls the description must find, name and tell apart, and hidden ones it
// must leave out (each hidden one has "hidden" in its id).
const WIDGETS = page(
  'Widgets',
  `
<main>
  <h1>Widgets</h1>
  <p id="status" role="status"></p>
  <section class="card"><h2>Red mug</h2><p>Price: 12 EUR</p><button type="button" class="add" onclick="document.getElementById('status').textContent = 'Red mug added'">Add to cart</button></section>
  <section class="card"><h2>Blue mug</h2><p>Price: 14 EUR</p><button type="button" class="add">Add to cart</button></section>
  <label>Status <select id="state"><option>All</option><option selected>Paid</option><option>Pending</option></select></label>
  <span id="mail-label">Mail address</span><input id="mail" aria-labelledby="mail-label" value="ada@example.org">
  <input type="password" id="secret" value="hunter2" aria-label="Secret">
  <label><input type="checkbox" id="terms" checked required> Terms</label>
  <a href="/news" id="pic-link"><img src="/image.png" alt="News picture" width="20" height="20"></a>
  <button type="button" id="save-text">Save<span style="display:none"> hidden words</span></button>
  <div role="switch" aria-checked="false" id="dark">Dark mode</div>
  <div role="slider" aria-valuenow="30" aria-label="Volume" id="volume" style="width:100px;height:10px"></div>
  <div contenteditable="true" id="editor">Edit me</div>
  <div id="pointer-tile" style="cursor:pointer;width:120px"><span>Pointer tile</span></div>
  <button type="button" aria-expanded="false" id="menu-button">Menu</button>
  <details><summary>More</summary><button type="button" id="hidden-in-details">Hidden action</button></details>
  <button type="button" id="hidden-opacity" style="opacity:0">Invisible</button>
  <button type="button" id="hidden-visibility" style="visibility:hidden">Unseen</button>
  <button type="button" id="hidden-offcanvas" style="position:absolute;left:-500px;top:0">Off canvas</button>
  <button type="button" id="hidden-zero" style="width:0;height:0;padding:0;border:0;overflow:hidden"></button>
  <fancy-widget></fancy-widget>
  <iframe id="form-frame" src="/frame-form" title="Form frame" width="300" height="80"></iframe>
</main>
<script>
customElements.define('fancy-widget', class extends HTMLElement {
  connectedCallback() {
    const root = this.attachShadow({ mode: 'open' });
    root.innerHTML = '<div class="box"><button class="save" onclick="this.textContent = \\'Saved\\'">Save draft</button><input placeholder="Draft title"></div>';
  }
});
</script>`,
);

const FRAME_FORM = page(
  'Frame form',
  '<button type="button" id="frame-button" onclick="this.textContent = \'Pressed\'">Press me</button>',
);

const LOGIN = page(
  'Sign in',
  `<main><h1>Sign in</h1><form method="post" action="/login">
<label>User <input name="user" required></label><label>Password <input name="password" type="password" required></label>
<button type="submit">Sign in</button></form></main>`,
);

const account = (user) =>
  page(
    'Account',
    `<main><h1>Account</h1><p class="greeting">Welcome back, ${user}</p>
<a href="/logout">Sign out</a></main>`,
  );

// Loads, then runs a script that never returns: it starts in the task right
// after the load event, before any question sent on load can reach the page.
const SPIN = page(
  'Spin',
  '<h1>Spin</h1><script>addEventListener("load", () => setTimeout(() => { for (;;) {} }, 0));</script>',
);

function hugePage() {
  const rows = Array.from(
    { length: 6000 },
    (_, i) =>
      `<tr><td><a href="/item/${i}">Item number ${i}</a></td><td><button type="button" class="buy">Buy ${i}</button></td></tr>`,
  );
  return page(
    'Huge page',
    `<h1>Huge page</h1><table><thead><tr><th>Item</th><th>Action</th></tr></thead><tbody>${rows.join('')}</tbody></table>`,
  );
}

export async function startFixtureSite() {
  const requests = [];
  const png = solidPng(40, 40, [200, 30, 30]);
  const huge = hugePage();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://fixture');
    requests.push(url.pathname);
    const redirect = (location) => {
      res.writeHead(302, { location });
      res.end();
    };
    const html = (status, text) => {
      res.writeHead(status, { 'content-type': 'text/html; charset=utf-8' });
      res.end(text);
    };
    switch (url.pathname) {
      case '/':
        return html(200, SHOWCASE);
      case '/news':
        return html(200, NEWS);
      case '/widgets':
        return html(200, WIDGETS);
      case '/frame-form':
        return html(200, FRAME_FORM);
      case '/spin':
        return html(200, SPIN);
      case '/login': {
        if (/session=ada/.test(req.headers.cookie ?? '')) return redirect('/account');
        if (req.method !== 'POST') return html(200, LOGIN);
        res.writeHead(302, { location: '/account', 'set-cookie': 'session=ada; Path=/; HttpOnly' });
        return res.end();
      }
      case '/account':
        return /session=ada/.test(req.headers.cookie ?? '') ? html(200, account('Ada')) : redirect('/login');
      case '/frame':
        return html(200, page('Inner', '<p>Inner frame</p><a href="/news">News in a frame</a>'));
      case '/local-files':
        return html(200, localFiles(url.searchParams.get('path') ?? '/etc/hostname'));
      case '/mixed':
        return html(200, MIXED);
      case '/huge':
        return html(200, huge);
      case '/redirect-out':
        res.writeHead(302, { location: NOT_ALLOWED_URL });
        return res.end();
      case '/report.csv':
        res.writeHead(200, { 'content-type': 'text/csv', 'content-disposition': 'attachment; filename="report.csv"' });
        return res.end('a,b\n1,2\n');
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
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
