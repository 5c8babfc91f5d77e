// Sealing of pipe messages: AES-256-GCM under a key derived from the device
// identifier, written as "b64(nonce):b64(tag):b64(ciphertext)".
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto';

const NONCE_BYTES = 12;
const TAG_BYTES = 16;
// Padded standard base64 only; Buffer.from would silently skip foreign characters.
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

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
