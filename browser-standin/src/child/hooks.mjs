// Module resolution inside a tool's process: the sandbox module under both of its
// names, and no raw network or process modules for tool code (fetch is the one
// way out, and it is guarded).
import { isBuiltin } from 'node:module';

const SANDBOX_URL = new URL('./sandbox.mjs', import.meta.url).href;
const OWN_CODE = new URL('./', import.meta.url).href;
const SANDBOX_NAMES = new Set(['@quillet/sandbox', '@quillet/browser']);
const REFUSED_BUILTINS = new Set([
  'child_process', 'cluster', 'dgram', 'dns', 'http', 'http2', 'https', 'inspector',
  'module', 'net', 'tls', 'worker_threads',
]);

export async function resolve(specifier, context, nextResolve) {
  if (SANDBOX_NAMES.has(specifier)) return { url: SANDBOX_URL, shortCircuit: true };
  if (isBuiltin(specifier) && !context.parentURL?.startsWith(OWN_CODE)) {
    const name = specifier.replace(/^node:/, '').split('/')[0];
    if (REFUSED_BUILTINS.has(name)) {
      throw new Error(`module "${specifier}" is not available to tools; use fetch for network access`);
    }
  }
  return nextResolve(specifier, context);
}
