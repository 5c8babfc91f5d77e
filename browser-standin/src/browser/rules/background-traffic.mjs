// Chromium's own traffic, which no run's page asks for: component and
// safe-browsing updates, autofill and translation services, password leak
// checks, metrics, network prediction and suggestion services. The flags turn
// the services off; the profile's preferences turn off what only a preference
// governs. The browser's own proxy refuses whatever is left (filter-proxy.mjs).
import fs from 'node:fs';
import path from 'node:path';

export const QUIET_FLAGS = [
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-domain-reliability',
  '--disable-client-side-phishing-detection',
  '--safebrowsing-disable-auto-update',
  '--metrics-recording-only',
  '--no-pings',
  '--dns-prefetch-disable',
];

const QUIET_PREFERENCES = {
  safebrowsing: { enabled: false, enhanced: false },
  credentials_enable_service: false,
  credentials_enable_autosignin: false,
  profile: { password_manager_leak_detection: false, password_manager_enabled: false },
  autofill: { enabled: false, profile_enabled: false, credit_card_enabled: false },
  translate: { enabled: false },
  search: { suggest_enabled: false },
  alternate_error_pages: { enabled: false },
  net: { network_prediction_options: 2 },
  spellcheck: { use_spelling_service: false },
  url_keyed_anonymized_data_collection: { enabled: false },
};

function merged(into, from) {
  const out = into !== null && typeof into === 'object' && !Array.isArray(into) ? { ...into } : {};
  for (const [key, value] of Object.entries(from)) {
    out[key] = value !== null && typeof value === 'object' ? merged(out[key], value) : value;
  }
  return out;
}

// Writes the preferences into the profile's own, keeping the rest of them.
export function quietProfile(userDataDir) {
  const file = path.join(userDataDir, 'Default', 'Preferences');
  let current = {};
  try {
    current = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    // A new profile, or one Chromium will rewrite.
  }
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  fs.writeFileSync(file, JSON.stringify(merged(current, QUIET_PREFERENCES)), { mode: 0o600 });
}
