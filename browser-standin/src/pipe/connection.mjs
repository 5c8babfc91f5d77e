// One client connection on the pipe: frames in, sealed JSON-RPC requests answered,
// notifications pushed. A frame that cannot be read, opened or understood ends the
// connection; nothing a client sends can stop the application. A request too
// large for a frame is read through without being kept and answered with an
// error, and so is an answer too large for one.
import { FrameReader, MAX_FRAME_BYTES, encodeFrame } from './frames.mjs';
import { INVALID_PARAMS, RpcError, TOOL_FAILED } from './rpc-error.mjs';
import { StreamOpener, open, seal, sealedLength } from './seal.mjs';

// Enough of an oversize request's start to find its id and method.
const OVERSIZE_HEAD_BYTES = 4096;
const HEAD_ID =
  /^\{\s*(?:"jsonrpc"\s*:\s*"[^"]*"\s*,\s*)?"id"\s*:\s*(-?\d+|"(?:[^"\\]|\\.)*")\s*,\s*"method"\s*:\s*"([^"\\]*)"/;

let nextConnectionNumber = 1;

export class PipeConnection {
  #socket;
  #key;
  #dispatch;
  #log;
  #reader;
  #limit;
  #closed = false;

  constructor(socket, { key, dispatch, log, frameLimit = MAX_FRAME_BYTES }) {
    this.number = nextConnectionNumber++;
    this.#socket = socket;
    this.#key = key;
    this.#limit = frameLimit;
    this.#reader = new FrameReader(frameLimit, { onOversize: () => new StreamOpener(key, OVERSIZE_HEAD_BYTES) });
    this.#dispatch = dispatch;
    this.#log = log;
    socket.on('data', (chunk) => this.#onData(chunk));
    socket.on('error', () => {});
    socket.on('close', () => {
      this.#closed = true;
      this.onClose?.();
    });
  }

  get closed() {
    return this.#closed;
  }

  notify(method, params) {
    this.#send({ jsonrpc: '2.0', method, params });
  }

  #drop(reason) {
    this.#log.info(`[Pipe] Dropping connection ${this.number}: ${reason}`);
    this.#closed = true;
    this.#socket.destroy();
  }

  #onData(chunk) {
    if (this.#closed) return;
    let bodies;
    try {
      bodies = this.#reader.push(chunk);
    } catch (err) {
      this.#drop(err.message);
      return;
    }
    for (const body of bodies) {
      if (this.#closed) return;
      if (body.oversize) {
        this.#refuseOversize(body);
        continue;
      }
      let message;
      try {
        message = JSON.parse(open(this.#key, body.toString('latin1')));
      } catch (err) {
        this.#drop(`unreadable frame: ${err.message}`);
        return;
      }
      if (
        message === null ||
        typeof message !== 'object' ||
        Array.isArray(message) ||
        typeof message.method !== 'string'
      ) {
        this.#drop('frame is not a JSON-RPC request');
        return;
      }
      // A message without an id is a notification: no answer, and none is expected.
      if (!Object.hasOwn(message, 'id')) continue;
      this.#answer(message);
    }
  }

  #refuseOversize({ oversize, length }) {
    let head;
    try {
      head = HEAD_ID.exec(oversize.finish());
    } catch (err) {
      this.#drop(`unreadable frame of ${length} bytes: ${err.message}`);
      return;
    }
    if (!head) {
      this.#drop(`frame of ${length} bytes without a request id`);
      return;
    }
    const [, id, method] = head;
    this.#log.info(`[Pipe] Refused ${method} on connection ${this.number}: ${length} bytes`);
    this.#send({
      jsonrpc: '2.0',
      id: JSON.parse(id),
      error: {
        code: INVALID_PARAMS,
        message: `request too large: ${length} bytes sealed, the limit is ${this.#limit} bytes`,
      },
    });
  }

  async #answer(request) {
    let reply;
    try {
      const result = await this.#dispatch(request.method, request.params ?? {}, this);
      reply = { jsonrpc: '2.0', id: request.id, result: result ?? null };
    } catch (err) {
      const code = err instanceof RpcError ? err.code : TOOL_FAILED;
      if (!(err instanceof RpcError)) this.#log.info(`[Pipe] ${request.method} failed: ${err.stack ?? err}`);
      reply = { jsonrpc: '2.0', id: request.id, error: { code, message: err.message } };
    }
    this.#send(reply);
  }

  #send(message) {
    if (this.#closed) return;
    let text;
    try {
      text = JSON.stringify(message);
    } catch (err) {
      text = JSON.stringify({
        jsonrpc: '2.0',
        id: message.id,
        error: { code: TOOL_FAILED, message: `answer cannot be written as JSON: ${err.message}` },
      });
    }
    const size = sealedLength(Buffer.byteLength(text));
    if (size > this.#limit) {
      text = JSON.stringify({
        jsonrpc: '2.0',
        id: message.id,
        error: {
          code: TOOL_FAILED,
          message: `answer too large: ${size} bytes sealed, the limit is ${this.#limit} bytes`,
        },
      });
    }
    this.#socket.write(encodeFrame(seal(this.#key, text)));
  }
}
