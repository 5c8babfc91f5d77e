// Opaque listing cursors. A cursor names the last entry of the page it ends, not
// a position, so tools installed between two pages neither repeat nor vanish.
import { invalidParams } from './pipe/rpc-error.mjs';

export function encodeCursor(position) {
  return Buffer.from(JSON.stringify(position), 'utf8').toString('base64url');
}

export function decodeCursor(cursor) {
  try {
    const position = JSON.parse(Buffer.from(cursor, 'base64url').toString('utf8'));
    if (typeof position?.key === 'string' && typeof position?.name === 'string') return position;
  } catch {
    // Reported below like any other cursor that this application did not issue.
  }
  throw invalidParams('invalid cursor');
}
