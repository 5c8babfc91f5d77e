// A web host on one loopback address that counts what reaches it: TCP
// connections, HTTP requests by path, WebSocket handshakes, and UDP packets on a port of its own
// (where a STUN request would land). It serves a plain page (or the markup
// of its "html" parameter) and /worker.js, a worker script that fetches the
// address in its "target" parameter (every 100 ms with "every").
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import http from 'node:http';

const PAGE = '<!doctype html><html><head><title>Host</title></head><body><p>host</p></body></html>';

export async function startCountingHost(address) {
  const counts = { connections: 0, requests: [], handshakes: 0, udpPackets: 0 };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://host');
    counts.requests.push(url.pathname);
    if (url.pathname === '/worker.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      const fetchOnce = `fetch(${JSON.stringify(url.searchParams.get('target') ?? '')}).catch(() => {});`;
      res.end(url.searchParams.has('every') ? `setInterval(() => { ${fetchOnce} }, 100);` : fetchOnce);
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(url.searchParams.get('html') ?? PAGE);
  });
  server.on('connection', () => {
    counts.connections++;
  });
  server.on('upgrade', (req, socket) => {
    counts.handshakes++;
    const accept = crypto
      .createHash('sha1')
      .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest('base64');
    socket.end(
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
  });
  await new Promise((resolve) => server.listen(0, address, resolve));
  const udp = dgram.createSocket('udp4');
  udp.on('message', () => {
    counts.udpPackets++;
  });
  await new Promise((resolve) => udp.bind(0, address, resolve));
  return {
    address,
    origin: `http://${address}:${server.address().port}`,
    udpPort: udp.address().port,
    counts,
    close: () =>
      new Promise((resolve) => {
        udp.close();
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
