// The MCP Bundle of the Windows build, as a desktop client meets it: the
// archive unpacked, its manifest accepted by the pinned packer
// (packaging/mcpb/), the manifest's fields, and the bundled pagewright.exe
// run under Wine (WINEPREFIX and the other Wine variables come from the
// caller) with the command line the manifest gives, substituted as a client
// substitutes it: its --version is the manifest's version, and the session
// it serves carries the profile and lists the manifest's tools.
//
//   PAGEWRIGHT_MCPB   the bundle (default: the one in build-windows/packages)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const source = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const packages = join(source, 'build-windows', 'packages');
const version = /kProgramVersion\[\] = "([^"]+)"/.exec(readFileSync(join(source, 'src', 'base', 'version.h'), 'utf8'))[1];
const bundle = process.env.PAGEWRIGHT_MCPB ?? join(packages, `pagewright-${version}-windows-x86_64.mcpb`);
const packer = join(source, 'packaging', 'mcpb', 'node_modules', '@anthropic-ai', 'mcpb', 'dist', 'cli', 'cli.js');

const scratch = mkdtempSync(join(tmpdir(), 'pw-mcpb-'));
after(() => rmSync(scratch, { recursive: true, force: true }));
const unpacked = join(scratch, 'bundle');
execFileSync('unzip', ['-q', bundle, '-d', unpacked]);
const manifest = JSON.parse(readFileSync(join(unpacked, 'manifest.json'), 'utf8'));

// Linux paths are seen by Windows programs under drive Z:.
const windowsPath = (path) => 'Z:' + path.replaceAll('/', '\\');

// The manifest's command line with the client's substitutions made: the
// bundle's folder for ${__dirname}, the user's answers for ${user_config.*}.
function commandLine(config, profile) {
  const substitute = (text) => text.replaceAll('${__dirname}', unpacked).replace(/\$\{user_config\.(\w+)\}/g,
    (_, key) => (key === 'profile' ? profile : assert.fail(`unknown user_config key ${key}`)));
  return [substitute(config.command), ...config.args.map(substitute)];
}

// One session on the bundled program under Wine: initialize, then every
// page of tools/list; standard input then ends, which ends the server.
function session(argv, dataFolder) {
  const lines = [
    { jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'mcpb-test', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 2, method: 'tools/list' },
  ];
  const out = execFileSync('wine', argv, {
    input: lines.map((line) => `${JSON.stringify(line)}\n`).join(''),
    encoding: 'utf8',
    env: { ...process.env, USER_DATA_DIR: windowsPath(dataFolder) },
    timeout: 60_000,
  });
  const answers = new Map(out.trim().split('\n').map((line) => JSON.parse(line)).map((m) => [m.id, m]));
  assert.equal(answers.get(2).result.nextCursor, undefined, 'one page of tools');
  return { initialize: answers.get(1).result, tools: answers.get(2).result.tools };
}

test('the bundle holds the manifest, pagewright.exe (executable), its licence and notices, nothing else', () => {
  const entries = execFileSync('unzip', ['-Z1', bundle], { encoding: 'utf8' }).trim().split('\n').sort();
  assert.deepEqual(entries, ['LICENSE.txt', 'NOTICES.txt', 'manifest.json', 'pagewright.exe']);
  assert.equal(statSync(join(unpacked, 'pagewright.exe')).mode & 0o777, 0o755);
  assert.equal(readFileSync(join(unpacked, 'LICENSE.txt'), 'utf8'), readFileSync(join(source, 'LICENSE'), 'utf8').replaceAll('\n', '\r\n'));
  assert.match(readFileSync(join(unpacked, 'NOTICES.txt'), 'utf8'), /RapidJSON\r\n\r\nCopyright/);
});

test('the pinned packer accepts the manifest, and refuses one without its server', () => {
  const validate = (file) => execFileSync(process.execPath, [packer, 'validate', file], { encoding: 'utf8' });
  assert.match(validate(join(unpacked, 'manifest.json')), /Manifest schema validation passes!/);
  // The same check fails where the format is not met, so a pass means something.
  const broken = join(scratch, 'broken.json');
  const { server, ...rest } = manifest;
  writeFileSync(broken, JSON.stringify(rest));
  assert.throws(() => validate(broken), (error) => /server/.test(error.stdout) && error.status === 1);
});

test('the manifest: identity, licence, a binary server started with the profile the user chose, Windows only', () => {
  assert.equal(manifest.manifest_version, '0.3');
  assert.equal(manifest.name, 'pagewright');
  assert.equal(manifest.display_name, 'pagewright');
  assert.equal(manifest.version, version);
  assert.equal(manifest.description, 'MCP server that drives the Quillet Browser automation application');
  assert.equal(manifest.author.name, 'pagewright maintainers');
  assert.equal(manifest.license, 'Apache-2.0');
  assert.deepEqual(manifest.server, {
    type: 'binary',
    entry_point: 'pagewright.exe',
    mcp_config: { command: '${__dirname}/pagewright.exe', args: ['--profile=${user_config.profile}'] },
  });
  const { profile, ...others } = manifest.user_config;
  assert.deepEqual(others, {});
  assert.equal(profile.type, 'string');
  assert.equal(profile.default, 'default');
  assert.ok(profile.title.length > 0 && profile.description.length > 0, 'titled and described for the user');
  assert.deepEqual(manifest.compatibility, { platforms: ['win32'] });
});

test('the bundled pagewright.exe under Wine: its version is the manifest\'s, and its tools/list is the manifest\'s tools', () => {
  const exe = join(unpacked, manifest.server.entry_point);
  assert.equal(execFileSync('wine', [exe, '--version'], { encoding: 'utf8' }), `pagewright version ${manifest.version}\n`);

  // The command line a client builds from mcp_config, with a profile whose
  // name holds a space: it reaches the server as one argument.
  const data = mkdtempSync(join(scratch, 'data-'));
  const { initialize, tools } = session(commandLine(manifest.server.mcp_config, 'Work Profile'), data);
  assert.equal(initialize.serverInfo.version, manifest.version);
  assert.equal(initialize.serverInfo.name, 'tessaly Work Profile');
  assert.equal(tools.length, 11);
  assert.deepEqual(manifest.tools, tools.map(({ name, description }) => ({ name, description })));
  // With the default answer, the default profile.
  const byDefault = session(commandLine(manifest.server.mcp_config, manifest.user_config.profile.default), data);
  assert.equal(byDefault.initialize.serverInfo.name, 'tessaly default');
});
