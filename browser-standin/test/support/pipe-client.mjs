// A client of the application's pipe for the tests, written apart from the
// application's own code: it frames, seals and opens messages by itself, so the
// two implementations check each other.
import crypto from 'node:crypto';
import net from 'node:net';

export function keyFor(deviceId) {
  const digestHex = crypto.createHash('sha256').update(deviceId, 'utf8').digest('hex');
  return crypto
    .createHash('sha256')
    .update(deviceId + digestHex, 'utf8')
    .digest();
}

export function sealText(key, text) {
  const iv = crypto.randomBytes(12);
  const gcm = crypto.createCipheriv('aes-256-gcm', key, iv);
  const body = Buffer.concat([gcm.update(Buffer.from(text, 'utf8')), gcm.final()]);
  return [iv, gcm.getAuthTag(), body].map((part) => part.toString('base64')).join(':');
}

export function openText(key, sealed) {
  const [iv, tag, body] = sealed.split(':').map((part) => Buffer.from(part, 'base64'));
  const gcm = crypto.createDecipheriv('aes-256-gcm', key, iv);
  gcm.setAuthTag(tag);
  return Buffer.concat([gcm.update(body), gcm.final()]).toString('utf8');
}

export function frameOf(sealed) {
  const head = Buffer.alloc(4);
  head.writeUInt32BE(Buffer.byteLength(sealed));
  return Buffer.concat([head, Buffer.from(sealed)]);
}

export class PipeClient {
  static connect(path, key) {
    return new Promise((resolve, reject) => {
      const socket = net.connect(path, () => resolve(new PipeClient(socket, key)));
      socket.once('error', reject);
    });
  }

  constructor(socket, key) {
    this.socket = socket;
    this.key = key;
    this.nextId = 1;
    this.waiting = new Map();
    this.notifications = [];
    this.notificationWaiters = [];
    this.closed = new Promise((resolve) => socket.once('close', resolve));
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32BE(0)) {
        const length = pending.readUInt32BE(0);
        this.#receive(JSON.parse(openText(key, pending.subarray(4, 4 + length).toString('latin1'))));
        pending = pending.subarray(4 + length);
      }
    });
    socket.on('error', () => {});
  }

  #receive(message) {
    if (message.method !== undefined) {
      this.notifications.push(message);
      for (const waiter of this.notificationWaiters.splice(0)) waiter();
      return;
    }
    this.waiting.get(message.id)?.(message);
    this.waiting.delete(message.id);
  }

  // Resolves with the whole response (result or error).
  request(method, params) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.socket.write(frameOf(sealText(this.key, JSON.stringify({ jsonrpc: '2.0', id, method, params }))));
    });
  }

  // Resolves with the result; rejects with the error message.
  async call(method, params) {
    const response = await this.request(method, params);
    if (response.error) throw Object.assign(new Error(response.error.message), { code: response.error.code });
    return response.result;
  }

  async notification(predicate, timeoutMs = 20_000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = this.notifications.find(predicate);
      if (found) return found;
      if (Date.now() > deadline) throw new Error('no such notification arrived');
      await new Promise((resolve) => {
        this.notificationWaiters.push(resolve);
        setTimeout(resolve, 200);
      });
    }
  }

  writeRaw(bytes) {
    this.socket.write(bytes);
  }

  close() {
    this.socket.destroy();
  }
}
