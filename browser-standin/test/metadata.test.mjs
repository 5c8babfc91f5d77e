// What a tool's metadata must hold, and the settings and run bounds that follow from it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { effectiveSettings, metadataProblems, missingSettings, runBounds, toolStatus } from '../src/tools/metadata.mjs';

const good = { name: 'fetch_weather', type: 'javascript', description: 'Weather for a city' };

test('metadata faults are each named', () => {
  const cases = [
    [{ ...good }, true, []],
    [undefined, true, [/export a metadata object/]],
    [{ ...good, name: 'FetchWeather' }, true, [/metadata\.name must match/]],
    [{ ...good, name: 'fetch__weather' }, true, [/metadata\.name must match/]],
    [{ ...good, name: '_a' }, true, [/metadata\.name must match/]],
    [{ ...good, type: 'python' }, true, [/metadata\.type must be/]],
    [{ ...good, description: '  ' }, true, [/description/]],
    [{ ...good, maxMemoryMB: 32 }, true, [/maxMemoryMB/]],
    [{ ...good, defaultTimeout: -1 }, true, [/defaultTimeout/]],
    [{ ...good, domainsAllowed: 'example.com' }, true, [/domainsAllowed/]],
    [{ ...good, settingsSchema: [] }, true, [/settingsSchema/]],
    [{ ...good, parent: 'Not A Name' }, true, [/parent/]],
    [{ ...good }, false, [/main/]],
    [{ type: 'javascript' }, false, [/name/, /description/, /main/]],
  ];
  for (const [metadata, hasMain, expected] of cases) {
    const problems = metadataProblems(metadata, { hasMain });
    assert.equal(problems.length, expected.length, `${JSON.stringify(metadata)}: ${problems}`);
    expected.forEach((pattern, i) => assert.match(problems[i], pattern));
  }
  assert.deepEqual(metadataProblems({ type: 'javascript' }, { hasMain: true, oneOff: true }), []);
});

test('a required setting without a value or default leaves the tool missing settings', () => {
  const schema = {
    properties: { apiKey: { type: 'string', format: 'password' }, units: { type: 'string', default: 'metric' } },
    required: ['apiKey', 'units'],
  };
  assert.deepEqual(missingSettings(schema, {}), ['apiKey']);
  assert.deepEqual(missingSettings(schema, { apiKey: '' }), ['apiKey']);
  assert.equal(toolStatus({ settingsSchema: schema }, {}), 'missing_settings');
  assert.equal(toolStatus({ settingsSchema: schema }, { apiKey: 'k' }), 'active');
  assert.equal(toolStatus({}, {}), 'active');
  assert.deepEqual(effectiveSettings(schema, { apiKey: 'k' }), { units: 'metric', apiKey: 'k' });
});

test('run bounds fall back to the documented defaults', () => {
  assert.deepEqual(runBounds({ type: 'javascript' }), {
    timeoutMs: 300000,
    maxMemoryMB: 256,
    networkEnabled: false,
    domainsAllowed: [],
  });
  assert.equal(runBounds({ type: 'puppeteer' }).maxMemoryMB, 512);
  assert.deepEqual(
    runBounds({
      type: 'javascript',
      defaultTimeout: 500,
      maxMemoryMB: 64,
      networkEnabled: true,
      domainsAllowed: ['*'],
    }),
    { timeoutMs: 500, maxMemoryMB: 64, networkEnabled: true, domainsAllowed: ['*'] },
  );
});
