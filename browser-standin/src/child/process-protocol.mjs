// The process protocol: what the application and a tool process say to each
// other on the process's private channel, declared once. The channel is a
// socket of its own (not Node's IPC channel, which reads every message whole
// before anything can look at its size): each message is JSON text after a
// 4-byte big-endian length, and the application reads no message longer than
// it allows. The application treats every message from a tool process as
// untrusted: it belongs to the job of the channel it came on (the job the
// application handed over on that channel, never one the process names), it
// is refused unread past its size, and a kind that is not declared here, or
// not expected at that point of the job, ends the process.
// It lives with the child code because a tool process may read nothing else
// of the stand-in.

// The file descriptor of the channel in a tool process.
export const CHANNEL_FD = 3;
const HEADER_BYTES = 4;
// The largest answer a tool may give, as JSON text.
export const MAX_ANSWER_BYTES = 64 * 1024 * 1024;
// The longest message the application reads from a tool process: an answer
// at its limit, with room for the message around it.
export const MAX_MESSAGE_BYTES = MAX_ANSWER_BYTES + 1024 * 1024;

// A table of names, each its own value, that throws on a name it does not
// hold: a misspelt kind fails where it is written, not as a message of kind
// undefined that the other side refuses.
function names(...list) {
  const table = Object.freeze(Object.fromEntries(list.map((name) => [name, name])));
  return new Proxy(table, {
    get(target, name) {
      if (typeof name === 'string' && !Object.hasOwn(target, name))
        throw new TypeError(`the process protocol has no ${name}`);
      return target[name];
    },
  });
}

// Every kind of message, both ways. Both sides write kinds only from here.
export const KIND = names('ready', 'request', 'metadata', 'done', 'failed', 'job', 'reply', 'pageEvent');

// What a tool process may ask the application for: this.call, a page
// operation of a puppeteer tool, and fetch.
export const REQUEST = names('call', 'page', 'fetch');
export const REQUESTS = Object.freeze(Object.values(REQUEST));

// The modes of a job: load the module and read its metadata, or run it.
export const MODE = names('inspect', 'run');

// Messages from a tool process: the fields each must carry, by kind, and
// when each may come ('start': before the job; a mode: during a job of that
// mode).
export const FROM_PROCESS = Object.freeze({
  [KIND.ready]: { when: ['start'], fields: {} },
  [KIND.request]: {
    when: [MODE.inspect, MODE.run],
    fields: { requestId: 'count', request: 'request', payload: 'any' },
  },
  [KIND.metadata]: { when: [MODE.inspect], fields: { metadata: 'any', hasMain: 'boolean' } },
  [KIND.done]: { when: [MODE.run], fields: { output: 'object' } },
  [KIND.failed]: { when: [MODE.inspect, MODE.run], fields: { message: 'string' } },
});

// Messages from the application: a job, an answer to a request, a page event.
export const TO_PROCESS = Object.freeze([KIND.job, KIND.reply, KIND.pageEvent]);

const STAGE_NAMES = { start: 'before it was ready', ready: 'before its job', refused: 'after it was refused' };

const FIELD_CHECKS = {
  any: () => true,
  boolean: (value) => typeof value === 'boolean',
  string: (value) => typeof value === 'string',
  object: (value) => value !== null && typeof value === 'object' && !Array.isArray(value),
  count: (value) => Number.isSafeInteger(value) && value > 0,
  request: (value) => REQUESTS.includes(value),
};

// Why a message from a tool process is refused at this point of its job
// (stage: 'start', 'inspect' or 'run'); null when it is accepted.
export function refusalOf(message, stage) {
  if (message === null || typeof message !== 'object' || Array.isArray(message))
    return 'a message that is not an object';
  const kind = message.kind;
  const declared = Object.hasOwn(FROM_PROCESS, kind) ? FROM_PROCESS[kind] : undefined;
  if (!declared) return `a message of unknown kind ${JSON.stringify(String(kind)).slice(0, 80)}`;
  if (!declared.when.includes(stage))
    return `a "${kind}" message ${STAGE_NAMES[stage] ?? `during a job of mode ${stage}`}`;
  for (const [field, check] of Object.entries(declared.fields)) {
    if (!FIELD_CHECKS[check](message[field])) return `a "${kind}" message with a bad ${field}`;
  }
  return null;
}

// One message as it goes on the channel.
export function encodeFrame(message) {
  const body = Buffer.from(JSON.stringify(message), 'utf8');
  const frame = Buffer.allocUnsafe(HEADER_BYTES + body.length);
  frame.writeUInt32BE(body.length, 0);
  body.copy(frame, HEADER_BYTES);
  return frame;
}

// Cuts the bytes of a channel into messages. onMessage(message) gets each one;
// onRefused(reason) is called once when a message is longer than maxBytes
// (before its body is read) or is not JSON, and nothing is read after it.
export class FrameReader {
  #chunks = [];
  #buffered = 0;
  #expected = -1;
  #maxBytes;
  #onMessage;
  #onRefused;
  #broken = false;

  constructor({ maxBytes = Infinity, onMessage, onRefused }) {
    this.#maxBytes = maxBytes;
    this.#onMessage = onMessage;
    this.#onRefused = onRefused;
  }

  push(chunk) {
    if (this.#broken) return;
    this.#chunks.push(chunk);
    this.#buffered += chunk.length;
    for (;;) {
      if (this.#expected < 0) {
        if (this.#buffered < HEADER_BYTES) return;
        this.#expected = this.#take(HEADER_BYTES).readUInt32BE(0);
        if (this.#expected > this.#maxBytes) {
          this.#refuse(`a message of ${this.#expected} bytes, above the limit of ${this.#maxBytes}`);
          return;
        }
      }
      if (this.#buffered < this.#expected) return;
      const body = this.#take(this.#expected);
      this.#expected = -1;
      let message;
      try {
        message = JSON.parse(body.toString('utf8'));
      } catch {
        this.#refuse('a message that is not JSON');
        return;
      }
      this.#onMessage(message);
      if (this.#broken) return;
    }
  }

  // Stops reading: what comes after is dropped.
  stop() {
    this.#broken = true;
    this.#chunks = [];
    this.#buffered = 0;
  }

  #refuse(reason) {
    this.stop();
    this.#onRefused(reason);
  }

  #take(bytes) {
    const all = this.#chunks.length === 1 ? this.#chunks[0] : Buffer.concat(this.#chunks);
    const taken = all.subarray(0, bytes);
    const rest = all.subarray(bytes);
    // A copy, so that the message just taken is not kept alive by the rest.
    this.#chunks = rest.length > 0 ? [Buffer.from(rest)] : [];
    this.#buffered = rest.length;
    return taken;
  }
}
