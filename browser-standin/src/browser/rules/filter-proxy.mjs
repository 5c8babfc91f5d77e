// A way out of a profile's browser: Chromium sends every connection of one
// browser context (pages, frames, workers, service workers, WebSocket
// handshakes, prefetches, beacons, popups) through its proxy, loopback
// included, and the proxy opens a connection only to a host that the rules of
// the context's current holder allow. A refused host is never contacted, not
// even resolved.
//
// Each run's context has a proxy of its own (run-space.mjs), so a run's rules
// judge its own traffic alone. The browser's own proxy, which serves the
// default context and Chromium's own traffic, has no holder and refuses
// everything: no request that no run's page made leaves the browser.
import http from 'node:http';
import net from 'node:net';
import { loadProblem } from './nav-rules.mjs';
import { redactAddress } from '../../secret-names.mjs';

// Headers that concern only the hop between Chromium and the proxy.
const HOP_HEADERS = ['proxy-connection', 'proxy-authorization', 'connection', 'keep-alive', 'te', 'trailer', 'upgrade'];
const REFUSED_BODY = 'refused by the browser rules of this run\n';
// Origins remembered for clearing what they store; a run that reaches more
// than this many has the oldest forgotten.
const MAX_REACHED = 10_000;
// The host names by which a connection reaches the proxy's own socket, which
// listens on 127.0.0.1 alone (URL writes every form of an IPv4 address so).
const REACH_THE_PROXY = new Set(['127.0.0.1', 'localhost', '0.0.0.0']);

export class FilterProxy {
  #server;
  #holders = new Map();
  #nextHolder = 1;
  #sockets = new Set();
  #reached = new Set();

  #firstReach;
  #bounded = new Set();

  // log(line): where refusals are written. firstReach(origin): awaited
  // before the first connection to each origin goes out.
  constructor({ log, firstReach }) {
    this.log = log;
    this.#firstReach = firstReach;
    this.refused = 0;
  }

  // Ends the connections open now (a run's WebSockets, streams, kept-alive
  // connections); new ones meet the rules of the holders at that time.
  cutOff() {
    for (const socket of this.#sockets) socket.destroy();
  }

  // Resolves once the origin may be reached.
  #ready(origin) {
    if (!this.#firstReach || this.#bounded.has(origin)) return undefined;
    if (this.#bounded.size < MAX_REACHED) this.#bounded.add(origin);
    return this.#firstReach(origin);
  }

  // domainsAllowed: the holder's allow-list, or undefined for every host.
  // Returns the function that ends the hold.
  hold(domainsAllowed) {
    const id = this.#nextHolder++;
    this.#holders.set(id, domainsAllowed === undefined ? undefined : [...domainsAllowed]);
    return () => this.#holders.delete(id);
  }

  // The reason a connection to address is refused, or undefined.
  problem(address) {
    if (this.#holders.size === 0) return 'no run holds the browser';
    let first;
    for (const domainsAllowed of this.#holders.values()) {
      const problem = loadProblem(address, { domainsAllowed });
      if (problem === undefined) return undefined;
      first ??= problem;
    }
    return first;
  }

  // The origins let through since the last call, which may have stored
  // something in the profile.
  takeReached() {
    const reached = [...this.#reached];
    this.#reached.clear();
    return reached;
  }

  #reach(origin) {
    this.#reached.delete(origin);
    this.#reached.add(origin);
    if (this.#reached.size > MAX_REACHED) this.#reached.delete(this.#reached.values().next().value);
  }

  async start() {
    this.#server = http.createServer((req, res) => this.#forward(req, res));
    this.#server.on('connect', (req, socket, head) => this.#tunnel(req, socket, head));
    this.#server.on('upgrade', (req, socket, head) => this.#upgrade(req, socket, head));
    this.#server.on('connection', (socket) => {
      this.#sockets.add(socket);
      socket.on('close', () => this.#sockets.delete(socket));
    });
    this.#server.on('clientError', (err, socket) => socket.destroy());
    await new Promise((resolve, reject) => {
      this.#server.once('error', reject);
      this.#server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.#server.address().port;
    return this;
  }

  get address() {
    return `127.0.0.1:${this.port}`;
  }

  async close() {
    if (!this.#server) return;
    for (const socket of this.#sockets) socket.destroy();
    await new Promise((resolve) => this.#server.close(resolve));
  }

  // Refusals while nobody holds the browser are Chromium's own background
  // traffic or a page left open; they are counted, not logged.
  #refuse(address, problem) {
    this.refused++;
    if (this.#holders.size > 0) this.log?.(`[Browser] proxy refused ${redactAddress(address)}: ${problem}`);
  }

  // A request for the proxy itself (no absolute address) or for itself by
  // address would loop; neither is a destination. Another loopback address
  // with the same port is another socket, some page's host.
  #target(address) {
    let url;
    try {
      url = new URL(address);
    } catch {
      return { problem: 'not an absolute address' };
    }
    if (REACH_THE_PROXY.has(url.hostname) && Number(url.port || defaultPort(url)) === this.port)
      return { problem: 'the proxy itself' };
    return { url, problem: this.problem(url.href) };
  }

  #forward(req, res) {
    const { url, problem } = this.#target(req.url);
    if (problem) {
      this.#refuse(req.url, problem);
      res.writeHead(403, { 'content-type': 'text/plain', connection: 'close' });
      res.end(REFUSED_BODY);
      return;
    }
    if (url.protocol !== 'http:') {
      res.writeHead(400, { connection: 'close' });
      res.end();
      return;
    }
    this.#reach(url.origin);
    const ready = this.#ready(url.origin);
    if (ready) {
      ready.then(
        () => this.#send(req, res, url),
        () => res.destroy(),
      );
      return;
    }
    this.#send(req, res, url);
  }

  #send(req, res, url) {
    const headers = { ...req.headers };
    for (const name of HOP_HEADERS) delete headers[name];
    const outgoing = http.request(
      {
        host: url.hostname.replace(/^\[|\]$/g, ''),
        port: url.port || 80,
        method: req.method,
        path: `${url.pathname}${url.search}`,
        headers,
        setHost: false,
      },
      (incoming) => {
        const back = { ...incoming.headers };
        for (const name of HOP_HEADERS) delete back[name];
        res.writeHead(incoming.statusCode, incoming.statusMessage, back);
        incoming.pipe(res);
      },
    );
    outgoing.on('error', () => {
      if (!res.headersSent) res.writeHead(502, { connection: 'close' });
      res.end();
    });
    res.on('close', () => outgoing.destroy());
    req.pipe(outgoing);
  }

  // CONNECT carries https and WebSocket; its target is host:port.
  #tunnel(req, socket, head) {
    // A reset while the first connection to an origin waits must not go unheard.
    socket.on('error', () => socket.destroy());
    const authority = String(req.url);
    const { url, problem } = this.#target(`https://${authority}/`);
    if (problem || !/:\d+$/.test(authority)) {
      this.#refuse(authority, problem ?? 'no port');
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const port = Number(authority.slice(authority.lastIndexOf(':') + 1));
    // A tunnel carries https, or a WebSocket of either scheme.
    this.#reach(url.origin);
    const plain = new URL(`http://${url.hostname}:${port}`).origin;
    this.#reach(plain);
    const ready = Promise.all([this.#ready(url.origin), this.#ready(plain)]);
    ready.then(
      () =>
        this.#pipe(socket, url.hostname, port, (upstream) => {
          socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
          if (head.length > 0) upstream.write(head);
        }),
      () => socket.destroy(),
    );
  }

  // A WebSocket handshake sent as a plain request with an Upgrade header.
  #upgrade(req, socket, head) {
    socket.on('error', () => socket.destroy());
    const { url, problem } = this.#target(req.url);
    if (problem || url.protocol !== 'http:') {
      this.#refuse(req.url, problem ?? 'not http');
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    this.#reach(url.origin);
    Promise.resolve(this.#ready(url.origin)).then(
      () =>
        this.#pipe(socket, url.hostname, Number(url.port || 80), (upstream) => {
          const lines = [`${req.method} ${url.pathname}${url.search} HTTP/1.1`];
          for (let i = 0; i < req.rawHeaders.length; i += 2) {
            if (!/^proxy-/i.test(req.rawHeaders[i])) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
          }
          upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
          if (head.length > 0) upstream.write(head);
        }),
      () => socket.destroy(),
    );
  }

  #pipe(socket, hostname, port, opened) {
    const upstream = net.connect({ host: hostname.replace(/^\[|\]$/g, ''), port });
    this.#sockets.add(upstream);
    upstream.on('close', () => this.#sockets.delete(upstream));
    upstream.once('connect', () => {
      opened(upstream);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on('error', () => socket.destroy());
    socket.on('error', () => upstream.destroy());
    socket.on('close', () => upstream.destroy());
  }
}

function defaultPort(url) {
  return url.protocol === 'https:' ? 443 : 80;
}
