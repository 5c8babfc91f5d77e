// Where in a tool module its loading failed, from the error's stack: a throw
// at the top level names "<url>:line:column" in a frame; a failed import
// names "<url>:line" with a line of carets under the source two lines on.
export function loadPlace(err, url) {
  const stack = typeof err?.stack === 'string' ? err.stack : '';
  const escaped = url.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const found = new RegExp(`${escaped}:(\\d+)(?::(\\d+))?`).exec(stack);
  if (!found) return undefined;
  let column = found[2];
  if (column === undefined) {
    const after = stack.slice(found.index).split('\n');
    const caret = after[2]?.indexOf('^') ?? -1;
    if (caret >= 0) column = String(caret + 1);
  }
  return column === undefined ? `line ${found[1]}` : `line ${found[1]}, column ${column}`;
}

// Imports the module; a failure to load it carries its place in the message.
export async function importWithPlace(url) {
  try {
    return await import(url);
  } catch (err) {
    const place = loadPlace(err, url);
    if (place !== undefined && err instanceof Error) err.message = `${err.message} (${place})`;
    throw err;
  }
}
