// What the stand-in reads of the running Node.js, from runtimes described by
// hand (Debian 12's 18.19, 20 and a release with the stable permission flag),
// and what holds a tool process on each: without the permission model, only
// the operating system's sandbox; with neither, the pool starts nothing and
// refuses every job at once, saying what is missing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { detectNodeFeatures, nodeFeatures, quietWarningFlags, standInProblem } from '../src/node-features.mjs';
import { toolProcessHolds } from '../src/sandbox/bwrap.mjs';
import { ToolProcessPool, ToolRunsRefused } from '../src/tools/tool-process.mjs';

const runtime = (version, flags) => ({ version, allowedNodeEnvironmentFlags: new Set(flags) });
const hooks = () => {};

test('features and the sentences that name what is missing, per release', () => {
  const node18 = detectNodeFeatures(runtime('v18.19.1', ['--max-old-space-size', '--no-warnings']), hooks);
  assert.deepEqual(
    { ...node18 },
    {
      version: 'v18.19.1',
      supported: true,
      permissionFlag: null,
      disableWarning: false,
      moduleHooks: true,
    },
  );
  assert.equal(standInProblem(node18), null);
  assert.deepEqual(quietWarningFlags(node18), ['--no-warnings']);

  const node20 = detectNodeFeatures(runtime('v20.11.0', ['--experimental-permission', '--disable-warning']), hooks);
  assert.equal(node20.permissionFlag, '--experimental-permission');
  assert.deepEqual(quietWarningFlags(node20), [
    '--disable-warning=ExperimentalWarning',
    '--disable-warning=SecurityWarning',
  ]);

  // The stable name wins where both are known.
  const stable = detectNodeFeatures(
    runtime('v22.13.0', ['--experimental-permission', '--permission', '--disable-warning']),
    hooks,
  );
  assert.equal(stable.permissionFlag, '--permission');

  // Older than the oldest supported release, or without the loader hooks' registration.
  for (const [version, register] of [
    ['v18.18.2', hooks],
    ['v16.20.0', hooks],
    ['v18.19.0', null],
  ]) {
    const old = detectNodeFeatures(runtime(version, []), register);
    assert.equal(standInProblem(old), `Node.js ${version} is too old for the stand-in: it needs 18.19 or later`);
  }
  assert.equal(standInProblem(detectNodeFeatures(runtime('v18.19.0', []), hooks)), null);
  assert.equal(standInProblem(detectNodeFeatures(runtime('v22.0.0', []), hooks)), null);

  // The running Node.js is one the stand-in serves on.
  assert.equal(standInProblem(nodeFeatures), null);
});

test('what holds a tool process: the sandbox alone on a Node.js without the permission model, never nothing', async (t) => {
  const node18 = detectNodeFeatures(runtime('v18.19.1', []), hooks);
  const node20 = detectNodeFeatures(runtime('v20.11.0', ['--experimental-permission']), hooks);
  const sandbox = { bwrap: '/usr/bin/bwrap', reason: undefined };
  const noSandbox = { bwrap: undefined, reason: 'bubblewrap is not installed' };
  const cases = [
    [node18, sandbox, {}, true, undefined],
    [node20, sandbox, {}, true, '--experimental-permission'],
    [node18, noSandbox, { QUILLET_ALLOW_PERMISSION_MODEL_ONLY: '1' }, false, undefined],
    [node20, noSandbox, {}, false, '--experimental-permission'],
    [node20, noSandbox, { QUILLET_ALLOW_PERMISSION_MODEL_ONLY: '1' }, true, '--experimental-permission'],
  ];
  for (const [features, probe, env, allowed, permissionFlag] of cases) {
    const holds = toolProcessHolds({ env, features, sandbox: probe });
    assert.equal(holds.allowed, allowed, holds.summary);
    assert.equal(holds.permissionFlag, permissionFlag);
    assert.equal(holds.osSandbox, probe.bwrap);
  }

  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-features-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const runsFolder = path.join(root, 'Runs');
  const holds = toolProcessHolds({ env: {}, features: node18, sandbox: noSandbox });
  const pool = new ToolProcessPool({ runsFolder, warmBounds: [256], holds });
  assert.equal(pool.refusal, 'tools cannot run: bubblewrap is not installed, and this Node.js has no permission model');

  pool.warm(256);
  const started = Date.now();
  const handle = pool.start({
    job: { mode: 'inspect', modulePath: path.join(root, 'tool.mjs') },
    maxMemoryMB: 256,
    timeoutMs: 10_000,
  });
  await assert.rejects(handle.done, (err) => err instanceof ToolRunsRefused && err.message === pool.refusal);
  assert.ok(Date.now() - started < 1000, 'refused at once');
  assert.equal(fs.existsSync(runsFolder), false, 'no process was started');
  handle.stop('nothing to stop');
  pool.stopWaiting();
});
