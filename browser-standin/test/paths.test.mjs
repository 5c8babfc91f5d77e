// Where the application keeps its settings, data and pipe, from the environment.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { dataFolder, settingsFolder, socketPath } from '../src/paths.mjs';

test('the settings folder follows APPDATA, LOCALAPPDATA, then the XDG and home folders', () => {
  const cases = [
    [{ APPDATA: '/a', LOCALAPPDATA: '/l', HOME: '/h' }, '/a/Quillet Browser'],
    [{ APPDATA: '', LOCALAPPDATA: '/l', HOME: '/h' }, '/l/Quillet Browser'],
    [{ XDG_CONFIG_HOME: '/x', HOME: '/h', USER_DATA_DIR: '/u' }, '/x/Quillet Browser'],
    [{ HOME: '/h', USERPROFILE: '/p' }, '/h/.config/Quillet Browser'],
  ];
  for (const [env, expected] of cases) assert.equal(settingsFolder(env), expected, JSON.stringify(env));
  assert.throws(() => settingsFolder({}), /APPDATA and LOCALAPPDATA not set/);
});

test('the data folder honours USER_DATA_DIR and prefers a product folder that has Profiles', () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'paths-'));
  assert.equal(dataFolder({ USER_DATA_DIR: 'rel/x', APPDATA: base }), 'rel/x');
  assert.equal(dataFolder({ APPDATA: base }), path.join(base, 'Quillet Browser'));
  assert.equal(dataFolder({ USERPROFILE: '/p', HOME: '/h' }), '/p/AppData/Roaming/Quillet Browser');
  assert.equal(dataFolder({ XDG_CONFIG_HOME: '/x', HOME: '/h' }), '/x/Quillet Browser');
  fs.mkdirSync(path.join(base, 'quillet-browser'));
  fs.writeFileSync(path.join(base, 'quillet-browser', 'Profiles'), '');
  assert.equal(dataFolder({ APPDATA: base }), path.join(base, 'quillet-browser'));
  fs.mkdirSync(path.join(base, 'Quillet Browser', 'Profiles'), { recursive: true });
  assert.equal(dataFolder({ APPDATA: base }), path.join(base, 'Quillet Browser'));
  fs.rmSync(base, { recursive: true });
});

test("the socket lives in XDG_RUNTIME_DIR, else in the user's own runtime folder, else in /tmp under the user id", () => {
  const uid = process.getuid();
  const own = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-run-'));
  assert.equal(socketPath({ XDG_RUNTIME_DIR: '/run/user/7' }, 7, own), '/run/user/7/quillet-browser.sock');
  assert.equal(socketPath({ XDG_RUNTIME_DIR: '' }, uid, own), path.join(own, 'quillet-browser.sock'));
  assert.equal(socketPath({}, uid + 1, own), `/tmp/quillet-browser-${uid + 1}.sock`, 'a folder of another user');
  assert.equal(socketPath({}, uid, path.join(own, 'missing')), `/tmp/quillet-browser-${uid}.sock`);
  fs.rmSync(own, { recursive: true });
});
