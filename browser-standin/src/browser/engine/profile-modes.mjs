// The profile's browser state is the user's cookies and logins: only its owner
// may read it. Folders are made 0700 and files 0600, also for a profile made by
// an earlier version; Chromium keeps its own files private from then on.
import fs from 'node:fs';
import path from 'node:path';

export function lockDownProfile(folder) {
  let entries;
  try {
    fs.chmodSync(folder, 0o700);
    entries = fs.readdirSync(folder, { withFileTypes: true });
  } catch {
    return;
  }
  for (const entry of entries) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) lockDownProfile(full);
    else if (entry.isFile()) {
      try {
        fs.chmodSync(full, 0o600);
      } catch {
        /* gone meanwhile */
      }
    }
  }
}
