// The application's own log file: one line per event, local date and time first.
import fs from 'node:fs';
import path from 'node:path';

function two(n) {
  return String(n).padStart(2, '0');
}

export function timestamp(date = new Date()) {
  return (
    `${date.getFullYear()}/${two(date.getMonth() + 1)}/${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

// The longest line the log takes; a longer one is cut, saying how much.
export const MAX_LINE_CHARS = 4096;

export function clipLine(message) {
  const text = String(message);
  if (text.length <= MAX_LINE_CHARS) return text;
  return `${text.slice(0, MAX_LINE_CHARS)}... (${text.length - MAX_LINE_CHARS} more characters not logged)`;
}

export function createLogger(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  return {
    file,
    info(message) {
      try {
        fs.appendFileSync(file, `${timestamp()} ${clipLine(message)}\n`);
      } catch {
        // A full disk must not stop the tools from running.
      }
    },
  };
}

// A logger for one run: it passes on up to burst lines at once and perSecond
// lines a second after that, and says how many it dropped when it passes the
// next one on, so that no run can fill the disk through the log.
// now: the clock, in milliseconds (tests pass their own).
export function runLogger(log, { perSecond = 20, burst = 200, now = Date.now } = {}) {
  let tokens = burst;
  let last = now();
  let dropped = 0;
  return {
    info(message) {
      const at = now();
      tokens = Math.min(burst, tokens + ((at - last) * perSecond) / 1000);
      last = at;
      if (tokens < 1) {
        dropped++;
        return;
      }
      tokens--;
      if (dropped > 0) {
        log.info(`(${dropped} lines of this run not logged: the log takes ${perSecond} lines a second per run)`);
        dropped = 0;
      }
      log.info(message);
    },
  };
}
