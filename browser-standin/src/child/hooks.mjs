// Module resolution for tool code. The stand-in's own child modules are loaded
// before these hooks are registered, so everything resolved here is tool code:
// it gets the sandbox module under both of its names, the built-in modules that
// compute without reaching outside the process, and nothing else of Node or of
// the stand-in (fetch is the one way out, and it is guarded).
import { isBuiltin } from 'node:module';
import { fileURLToPath } from 'node:url';

const SANDBOX_URL = new URL('./sandbox.mjs', import.meta.url).href;
const SANDBOX_PATH = fileURLToPath(SANDBOX_URL);
const OWN_FOLDER = fileURLToPath(new URL('./', import.meta.url));
const SANDBOX_NAMES = new Set(['@quillet/sandbox', '@quillet/browser']);
export const ALLOWED_BUILTINS = new Set([
  'assert',
  'assert/strict',
  'buffer',
  'crypto',
  'events',
  'path',
  'path/posix',
  'path/win32',
  'querystring',
  'stream',
  'stream/consumers',
  'stream/promises',
  'stream/web',
  'string_decoder',
  'timers',
  'timers/promises',
  'url',
  'util',
  'util/types',
  'zlib',
]);

export async function resolve(specifier, context, nextResolve) {
  if (SANDBOX_NAMES.has(specifier)) return { url: SANDBOX_URL, shortCircuit: true };
  if (isBuiltin(specifier) || specifier.startsWith('node:')) {
    const name = specifier.replace(/^node:/, '');
    if (!ALLOWED_BUILTINS.has(name)) {
      throw new Error(
        `module "${specifier}" is not available to tools (allowed: ${[...ALLOWED_BUILTINS].join(', ')}); use fetch for network access`,
      );
    }
    return { url: `node:${name}`, shortCircuit: true };
  }
  const resolved = await nextResolve(specifier, context);
  // Compared as paths, so that escapes in the address change nothing.
  const file = resolved.url.startsWith('file:') ? fileURLToPath(resolved.url.replace(/[?#].*$/, '')) : '';
  if (file.startsWith(OWN_FOLDER) && file !== SANDBOX_PATH) {
    throw new Error(`module "${specifier}" is not available to tools`);
  }
  return resolved;
}
