// Sealing of pipe messages: AES-256-GCM under a key derived from the device
// identifier, written as "b64(nonce):b64(tag):b64(ciphertext)".
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto';

const NONCE_BYTES = 12;
const TAG_BYTES = 16;
// Padded standard base64 only; Buffer.from would silently skip foreign characters.
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

const base64Length = (bytes) => 4 * Math.ceil(bytes / 3);

// The length of the sealed text of a plaintext of this many bytes: nonce,
// tag and ciphertext in padded base64, with the two colons between them.
export function sealedLength(plainBytes) {
  return base64Length(NONCE_BYTES) + 1 + base64Length(TAG_BYTES) + 1 + base64Length(plainBytes);
}

export function deriveKey(deviceId) {
  const id = Buffer.from(deviceId, 'utf8');
  const idHex = createHash('sha256').update(id).digest('hex');
  return createHash('sha256').update(id).update(idHex, 'ascii').digest();
}

// plaintext: a string (written as UTF-8) or a Buffer.
export function seal(key, plaintext) {
  const nonce = randomBytes(NONCE_BYTES);
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  const ciphertext = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return `${nonce.toString('base64')}:${cipher.getAuthTag().toString('base64')}:${ciphertext.toString('base64')}`;
}

function decodeField(text, what) {
  if (text.length % 4 !== 0 || !BASE64.test(text)) throw new Error(`illegal base64 data in ${what}`);
  return Buffer.from(text, 'base64');
}

// Returns the opened plaintext as a UTF-8 string; throws on any fault.
export function open(key, sealed) {
  const parts = sealed.split(':');
  if (parts.length !== 3) throw new Error('invalid encrypted data format');
  const nonce = decodeField(parts[0], 'nonce');
  const tag = decodeField(parts[1], 'tag');
  const ciphertext = decodeField(parts[2], 'ciphertext');
  if (nonce.length !== NONCE_BYTES) throw new Error(`nonce must be ${NONCE_BYTES} bytes, got ${nonce.length}`);
  // The peer only guarantees the concatenation ciphertext+tag, not where the split lies.
  const joined = Buffer.concat([ciphertext, tag]);
  if (joined.length < TAG_BYTES) throw new Error('sealed data shorter than its tag');
  const decipher = createDecipheriv('aes-256-gcm', key, nonce);
  decipher.setAuthTag(joined.subarray(joined.length - TAG_BYTES));
  const plain = Buffer.concat([decipher.update(joined.subarray(0, joined.length - TAG_BYTES)), decipher.final()]);
  return plain.toString('utf8');
}

// Opens a sealed text that arrives in pieces without keeping it: only the first
// keepBytes of plaintext are kept, for a message too large to be taken whole
// that still deserves an answer. finish() checks the tag and returns them.
export class StreamOpener {
  #key;
  #keep;
  #head = '';
  #tagField;
  #decipher;
  #pending = '';
  #held = Buffer.alloc(0);
  #kept = [];
  #keptBytes = 0;
  #failure;

  constructor(key, keepBytes) {
    this.#key = key;
    this.#keep = keepBytes;
  }

  write(bytes) {
    if (this.#failure) return;
    try {
      this.#write(bytes.toString('latin1'));
    } catch (err) {
      this.#failure = err;
    }
  }

  #write(text) {
    if (!this.#decipher) {
      this.#head += text;
      const second = this.#head.indexOf(':', this.#head.indexOf(':') + 1);
      if (second < 0) {
        if (this.#head.length > 256) throw new Error('invalid encrypted data format');
        return;
      }
      const [nonceField, tagField] = this.#head.slice(0, second).split(':');
      const nonce = decodeField(nonceField, 'nonce');
      if (nonce.length !== NONCE_BYTES) throw new Error(`nonce must be ${NONCE_BYTES} bytes, got ${nonce.length}`);
      this.#tagField = decodeField(tagField, 'tag');
      this.#decipher = createDecipheriv('aes-256-gcm', this.#key, nonce);
      text = this.#head.slice(second + 1);
      this.#head = '';
    }
    this.#pending += text;
    const whole = this.#pending.length - (this.#pending.length % 4);
    if (whole === 0) return;
    const field = this.#pending.slice(0, whole);
    this.#pending = this.#pending.slice(whole);
    if (field.includes(':')) throw new Error('invalid encrypted data format');
    this.#feed(decodeField(field, 'ciphertext'));
  }

  // The last TAG_BYTES of ciphertext+tag are the tag, so they are held back.
  #feed(bytes) {
    const joined = Buffer.concat([this.#held, bytes]);
    const cut = Math.max(0, joined.length - TAG_BYTES);
    this.#held = joined.subarray(cut);
    if (cut > 0) this.#keepPlain(this.#decipher.update(joined.subarray(0, cut)));
  }

  #keepPlain(plain) {
    if (this.#keptBytes >= this.#keep) return;
    const part = plain.subarray(0, this.#keep - this.#keptBytes);
    this.#kept.push(Buffer.from(part));
    this.#keptBytes += part.length;
  }

  finish() {
    if (this.#failure) throw this.#failure;
    if (!this.#decipher) throw new Error('invalid encrypted data format');
    if (this.#pending !== '') throw new Error('illegal base64 data in ciphertext');
    const joined = Buffer.concat([this.#held, this.#tagField]);
    if (joined.length < TAG_BYTES) throw new Error('sealed data shorter than its tag');
    this.#keepPlain(this.#decipher.update(joined.subarray(0, joined.length - TAG_BYTES)));
    this.#decipher.setAuthTag(joined.subarray(joined.length - TAG_BYTES));
    this.#decipher.final();
    return Buffer.concat(this.#kept).toString('utf8');
  }
}
