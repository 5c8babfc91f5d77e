// Settings.ini (JSON despite its name) and the device identifier that keys the pipe.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

// Returns the device identifier, creating the folder and the file with a fresh
// identifier on first start. A file that cannot be parsed is left untouched.
export function ensureDeviceId(folder) {
  const file = path.join(folder, 'Settings.ini');
  let settings = {};
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  if (text !== undefined) {
    try {
      settings = JSON.parse(text);
    } catch (err) {
      throw new Error(`cannot parse ${file}: ${err.message}`);
    }
    if (settings === null || typeof settings !== 'object' || Array.isArray(settings)) {
      throw new Error(`${file} does not hold a JSON object`);
    }
    if (typeof settings.deviceId === 'string' && settings.deviceId !== '') return settings.deviceId;
  }
  settings.deviceId = randomUUID();
  fs.mkdirSync(folder, { recursive: true });
  const temp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temp, JSON.stringify(settings, null, 2), { mode: 0o600 });
  fs.renameSync(temp, file);
  return settings.deviceId;
}
