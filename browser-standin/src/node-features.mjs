// What the running Node.js offers of the features the stand-in uses beyond
// its oldest supported release (18.19, what Debian 12 ships). Each feature is
// detected, never inferred from the version number, and each missing one is
// named in a sentence that says what it is for, so that the log and the
// error a client sees say at once what this Node.js lacks.
// The module as a whole: a named import of what an old release lacks would
// fail before any of this could run.
import module from 'node:module';

export const OLDEST_SUPPORTED = '18.19';

function versionAtLeast(version, oldest) {
  const have = version.replace(/^v/, '').split('.').map(Number);
  const need = oldest.split('.').map(Number);
  for (let i = 0; i < need.length; i++) {
    if ((have[i] ?? 0) !== need[i]) return (have[i] ?? 0) > need[i];
  }
  return true;
}

// runtime: what is read (process by default; tests pass a stand-in object).
export function detectNodeFeatures(runtime = process, moduleRegister = module.register) {
  const flags = runtime.allowedNodeEnvironmentFlags;
  // Newer releases call the permission model by its stable name and keep the
  // experimental one as an alias for a while.
  const permissionFlag = ['--permission', '--experimental-permission'].find((flag) => flags.has(flag)) ?? null;
  return Object.freeze({
    version: runtime.version,
    supported: versionAtLeast(runtime.version, OLDEST_SUPPORTED),
    permissionFlag,
    disableWarning: flags.has('--disable-warning'),
    moduleHooks: typeof moduleRegister === 'function',
  });
}

export const nodeFeatures = detectNodeFeatures();

// Why the stand-in cannot run at all on this Node.js; null when it can.
export function standInProblem(features = nodeFeatures) {
  if (features.supported && features.moduleHooks) return null;
  return `Node.js ${features.version} is too old for the stand-in: it needs ${OLDEST_SUPPORTED} or later`;
}

// The flags that keep a tool process's error output to what matters: the
// permission model and the loader hooks announce themselves as experimental.
// Without the selective switch, all warnings are silenced.
export function quietWarningFlags(features = nodeFeatures) {
  if (features.disableWarning) return ['--disable-warning=ExperimentalWarning', '--disable-warning=SecurityWarning'];
  return ['--no-warnings'];
}
