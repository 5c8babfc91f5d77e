// The application's own log file: one line per event, local date and time first.
import fs from 'node:fs';
import path from 'node:path';

function two(n) {
  return String(n).padStart(2, '0');
}

export function timestamp(date = new Date()) {
  return `${date.getFullYear()}/${two(date.getMonth() + 1)}/${two(date.getDate())} `
    + `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

export function createLogger(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  return {
    file,
    info(message) {
      try {
        fs.appendFileSync(file, `${timestamp()} ${message}\n`);
      } catch {
        // A full disk must not stop the tools from running.
      }
    },
  };
}
