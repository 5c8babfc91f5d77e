// Where a module's syntax error lies. A module that fails to compile reports
// only the error's text to the code that imports it; Node's own syntax check
// prints the place, as "<file>:line", the source line and a caret under the
// column.
import { execFile } from 'node:child_process';

const CHECK_TIMEOUT_MS = 10_000;

// " (line L, column C)" to append to the message, or '' when the check finds
// nothing or fails.
export function syntaxErrorPlace(modulePath) {
  return new Promise((resolve) => {
    // The check compiles the module and runs none of it.
    execFile(
      process.execPath,
      ['--check', modulePath],
      { timeout: CHECK_TIMEOUT_MS, env: {} },
      (err, _stdout, stderr) => {
        if (!err) return resolve('');
        const lines = String(stderr).split('\n');
        const line = /:(\d+)$/.exec(lines[0] ?? '');
        if (!line) return resolve('');
        const caret = lines[2]?.indexOf('^') ?? -1;
        resolve(caret >= 0 ? ` (line ${line[1]}, column ${caret + 1})` : ` (line ${line[1]})`);
      },
    );
  });
}
