// The profile whose browser to start ahead of use: the one whose browser ran
// last (Chromium rewrites its "Local State" file as it runs and when it
// closes), or the default profile when no browser has run yet.
import fs from 'node:fs';
import path from 'node:path';

export const DEFAULT_PROFILE = 'default';

export function recentProfile(dataFolder) {
  const profiles = path.join(dataFolder, 'Profiles');
  let best = { profileId: DEFAULT_PROFILE, at: -Infinity };
  let names = [];
  try {
    names = fs.readdirSync(profiles);
  } catch {
    return DEFAULT_PROFILE;
  }
  for (const profileId of names) {
    try {
      const at = fs.statSync(path.join(profiles, profileId, 'Browser', 'Local State')).mtimeMs;
      if (at > best.at) best = { profileId, at };
    } catch {
      // No browser has run for this profile.
    }
  }
  return best.profileId;
}
