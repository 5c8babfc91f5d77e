// Secrets kept out of the application's log, by the rule the server's log
// follows: which names name a secret, and web addresses written for a log
// line with the password in them, and the values of query (or fragment)
// parameters whose names name secrets, hidden. What pages and tools get is
// never changed by this.
//
// A name is cut into words at every character that is neither a letter nor
// a digit, where a lower-case letter or a digit meets an upper-case one,
// before the last capital of a run that a lower-case letter follows
// ("APIKey": api, key) and between letters and digits; words are compared in
// lower case. It names a secret when a word is pass, passphrase, tokens,
// secrets or cookies; or a word begins with password, passwd or session; or
// a word ends with password, passwd, secret, token, auth, authorization,
// cookie, credential(s), apikey, privatekey or otp (accesstoken, oauth,
// totp); or two words in a row are api key or private key; or the whole name
// is the one word key. keyboard, passage, bypass, author, tokenizer, keys and
// publicKey stay.

export const REDACTED = '[redacted]';

const WHOLE_WORDS = new Set(['pass', 'passphrase', 'tokens', 'secrets', 'cookies']);
const WORD_STARTS = ['password', 'passwd', 'session'];
const WORD_ENDS = [
  'password',
  'passwd',
  'secret',
  'token',
  'auth',
  'authorization',
  'cookie',
  'credential',
  'credentials',
  'apikey',
  'privatekey',
  'otp',
];

function words(name) {
  return String(name)
    .replace(/([a-z0-9])(?=[A-Z])/g, '$1 ')
    .replace(/([A-Z])(?=[A-Z][a-z])/g, '$1 ')
    .replace(/([0-9])(?=[^0-9])|([^0-9])(?=[0-9])/g, '$1$2 ')
    .split(/[^A-Za-z0-9\u0080-\uffff]+/)
    .filter(Boolean)
    .map((word) => word.toLowerCase());
}

function wordIsSecret(word) {
  return (
    WHOLE_WORDS.has(word) || WORD_STARTS.some((s) => word.startsWith(s)) || WORD_ENDS.some((e) => word.endsWith(e))
  );
}

export function namesSecret(name) {
  const list = words(name);
  if (list.length === 1 && list[0] === 'key') return true;
  return list.some(
    (word, i) => wordIsSecret(word) || (list[i + 1] === 'key' && (word === 'api' || word === 'private')),
  );
}

// "a=1&token=x" with the values of secret names hidden; null when nothing is.
function redactParams(text) {
  let changed = false;
  const parts = text.split('&').map((part) => {
    const eq = part.indexOf('=');
    if (eq < 0) return part;
    let name = part.slice(0, eq);
    try {
      name = decodeURIComponent(name.replace(/\+/g, ' '));
    } catch {
      // Kept as written.
    }
    if (!namesSecret(name)) return part;
    changed = true;
    return `${part.slice(0, eq)}=${REDACTED}`;
  });
  return changed ? parts.join('&') : null;
}

// The address as written, unless it holds a password or a secret parameter.
export function redactAddress(address) {
  const text = String(address);
  let url;
  try {
    url = new URL(text);
  } catch {
    return text;
  }
  const query = url.search ? redactParams(url.search.slice(1)) : null;
  const fragment = url.hash ? redactParams(url.hash.slice(1)) : null;
  if (!url.password && query === null && fragment === null) return text;
  const user = url.username || url.password ? `${url.username}${url.password ? `:${REDACTED}` : ''}@` : '';
  const rest = url.protocol === 'http:' || url.protocol === 'https:' || url.host ? `//${user}${url.host}` : '';
  return (
    `${url.protocol}${rest}${url.pathname}${url.search ? `?${query ?? url.search.slice(1)}` : ''}` +
    `${url.hash ? `#${fragment ?? url.hash.slice(1)}` : ''}`
  );
}
