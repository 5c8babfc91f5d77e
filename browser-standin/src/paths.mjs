// Where the application keeps its settings, profiles and logs, and where its pipe lives.
// The server resolves the same places independently; both must agree.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const PRODUCT_FOLDER = 'Quillet Browser';
const PRODUCT_FOLDER_LOWER = 'quillet-browser';

function set(value) {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function configHome(env) {
  if (set(env.XDG_CONFIG_HOME)) return env.XDG_CONFIG_HOME;
  if (set(env.HOME)) return path.join(env.HOME, '.config');
  return undefined;
}

// The folder of Settings.ini.
export function settingsFolder(env = process.env) {
  const base = set(env.APPDATA) ?? set(env.LOCALAPPDATA) ?? configHome(env);
  if (!base) throw new Error('APPDATA and LOCALAPPDATA not set');
  return path.join(base, PRODUCT_FOLDER);
}

// The folder of Profiles and Logs.
export function dataFolder(env = process.env) {
  if (set(env.USER_DATA_DIR)) return env.USER_DATA_DIR;
  const base =
    set(env.APPDATA) ??
    (set(env.USERPROFILE) ? path.join(env.USERPROFILE, 'AppData', 'Roaming') : undefined) ??
    configHome(env) ??
    path.join(os.homedir(), '.config');
  const candidates = [path.join(base, PRODUCT_FOLDER), path.join(base, PRODUCT_FOLDER_LOWER)];
  return candidates.find((folder) => fs.existsSync(path.join(folder, 'Profiles'))) ?? candidates[0];
}

// The socket: in XDG_RUNTIME_DIR; else in the user's own /run/user/<uid>,
// the desktop session's runtime folder, where a server started by a client
// that passes on a reduced environment looks; else in /tmp under the user id.
export function socketPath(env = process.env, uid = process.getuid(), userRuntimeDir = `/run/user/${uid}`) {
  if (set(env.XDG_RUNTIME_DIR)) return path.join(env.XDG_RUNTIME_DIR, 'quillet-browser.sock');
  if (ownFolder(userRuntimeDir, uid)) return path.join(userRuntimeDir, 'quillet-browser.sock');
  return `/tmp/quillet-browser-${uid}.sock`;
}

function ownFolder(folder, uid) {
  try {
    const st = fs.statSync(folder);
    return st.isDirectory() && st.uid === uid;
  } catch {
    return false;
  }
}
