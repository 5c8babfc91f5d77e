// Hostile and hung peers, planted programs and what real clients send: each
// case is a reproduction of a fault that a user or a local attacker could
// hit, run against the real binary. One table, one row per case.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeEnv, Server, startFakeBrowser, fakeBrowserBinary, textOf } from './harness.mjs';

// ---- What clients send ------------------------------------------------------

const clientCases = [
];

// ---- Who is on the other end of the pipe, and what the launcher starts -----

const peerCases = [
];

// ---- Hung peers and reconnection ------------------------------------------

const hungCases = [
];

// ---- Tool results, task completions and the log ----------------------------

const serverCases = [
];

for (const c of [...clientCases, ...peerCases, ...hungCases, ...serverCases]) {
  test(c.name, { skip: c.skip?.() ?? false, timeout: c.timeout ?? 60000 }, c.run);
}
