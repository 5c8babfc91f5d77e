// Starts a headless Chromium and connects the driver to it over a pipe whose
// messages are bounded. The driver's own pipe reader joins every message into
// one string: a page that answers with (or logs) some hundreds of megabytes
// makes a message longer than the longest string Node.js can hold, the reader
// throws on it and on every message after, and the browser is lost for every
// later run. Here a message over the bound is never joined: its bytes are
// dropped as they come, a request it answered fails with a clear error, and
// everything else goes on.
import { spawn } from 'node:child_process';
import { PopupGate } from '../rules/popup-gate.mjs';
import { WorkerStopper } from '../rules/worker-stopper.mjs';

// Far above any answer the application lets through to a tool (16 MB) or a
// capture it allows (8192 x 8192 px), far below the 512 M characters of a
// string.
export const MAX_PROTOCOL_MESSAGE_BYTES = 256 * 1024 * 1024;
// Enough of an oversized message's start and end to find the request it
// answers and the session it belongs to.
const EDGE_BYTES = 512;

export class BoundedPipeTransport {
  #write;
  #maxBytes;
  #onOversized;
  #chunks = [];
  #size = 0;
  // Set while an oversized message is being dropped: its first and last bytes.
  #head;
  #tail;
  #closed = false;

  // onOversized({ bytes, id, sessionId }): told of each message dropped.
  constructor(write, read, { maxBytes = MAX_PROTOCOL_MESSAGE_BYTES, onOversized = () => {} } = {}) {
    this.#write = write;
    this.#maxBytes = maxBytes;
    this.#onOversized = onOversized;
    read.on('data', (buffer) => this.#take(buffer));
    read.on('close', () => this.onclose?.());
    read.on('error', () => {});
    write.on('error', () => {});
  }

  send(message) {
    if (this.#closed) return;
    this.#write.write(message);
    this.#write.write('\0');
  }

  close() {
    this.#closed = true;
  }

  #take(buffer) {
    let start = 0;
    for (;;) {
      const end = buffer.indexOf(0, start);
      this.#append(buffer.subarray(start, end === -1 ? buffer.length : end));
      if (end === -1) return;
      this.#finish();
      start = end + 1;
    }
  }

  #append(piece) {
    if (piece.length === 0) return;
    if (this.#head) {
      this.#size += piece.length;
      this.#tail = Buffer.concat([this.#tail, piece]).subarray(-EDGE_BYTES);
      return;
    }
    this.#chunks.push(piece);
    this.#size += piece.length;
    if (this.#size > this.#maxBytes) {
      // Only just over the bound: joining it once is cheap.
      const joined = Buffer.concat(this.#chunks);
      this.#head = Buffer.from(joined.subarray(0, EDGE_BYTES));
      this.#tail = Buffer.from(joined.subarray(-EDGE_BYTES));
      this.#chunks = [];
    }
  }

  #finish() {
    let message;
    if (this.#head) {
      message = this.#refusal(this.#head.toString('latin1'), this.#tail.toString('latin1'), this.#size);
    } else {
      message =
        this.#chunks.length === 1 ? this.#chunks[0].toString('utf8') : Buffer.concat(this.#chunks).toString('utf8');
    }
    this.#chunks = [];
    this.#size = 0;
    this.#head = undefined;
    this.#tail = undefined;
    if (message === undefined || this.#closed) return;
    setImmediate(() => {
      if (!this.#closed) this.onmessage?.(message);
    });
  }

  // A dropped answer becomes an error answer to the same request; a dropped
  // event is only reported.
  #refusal(head, tail, bytes) {
    const id = /^\{"id":(\d+)/.exec(head)?.[1];
    const sessionId =
      /"sessionId":"([0-9A-Fa-f]+)"\}$/.exec(tail)?.[1] ?? /^\{"id":\d+,"sessionId":"([0-9A-Fa-f]+)"/.exec(head)?.[1];
    this.#onOversized({ bytes, id, sessionId });
    if (id === undefined) return undefined;
    const answer = {
      id: Number(id),
      error: { code: -32000, message: `the page's answer is too large: over ${this.#maxBytes} bytes (${bytes} bytes)` },
    };
    if (sessionId !== undefined) answer.sessionId = sessionId;
    return JSON.stringify(answer);
  }
}

// Starts Chromium in a process group of its own and connects to it; each
// window a page opens waits before its first request for popups.judge
// (popup-gate.mjs), and each dedicated worker can be stopped later
// (worker-stopper.mjs). Returns { browser, child, workers }; browser.process()
// gives the child as a launched browser's would.
export async function launchBrowser({ executablePath, userDataDir, args, protocolTimeout, onOversized, popups }) {
  const { default: puppeteer } = await import('puppeteer-core');
  // Chromium's popup blocker stays on: a page opens a window only on a user's
  // gesture, one per gesture, where a script's loop would open thousands.
  const argv = [
    ...puppeteer.defaultArgs({ headless: true, userDataDir, args }).filter((arg) => arg !== '--disable-popup-blocking'),
    '--remote-debugging-pipe',
  ];
  const child = spawn(executablePath, argv, {
    detached: true,
    env: process.env,
    stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
  });
  const failed = new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code, signal) => reject(new Error(`Chromium exited at start (${signal ?? `status ${code}`})`)));
  });
  failed.catch(() => {});
  // Its own messages are not kept: a busy browser would fill the pipe.
  child.stderr.resume();
  child.stderr.on('error', () => {});
  const workers = new WorkerStopper(new BoundedPipeTransport(child.stdio[3], child.stdio[4], { onOversized }));
  const transport = new PopupGate(workers, popups);
  let browser;
  try {
    browser = await Promise.race([
      puppeteer.connect({ transport, protocolTimeout, defaultViewport: { width: 800, height: 600 } }),
      failed,
    ]);
  } catch (err) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
    throw err;
  }
  Object.defineProperty(browser, 'process', { value: () => child });
  return { browser, child, workers };
}
