// The Debian package and the installed layout: the package's control fields
// and files; its pagewright, unpacked into a scratch folder, serving a session
// with the fake browser application; and an install with another prefix
// under DESTDIR whose pagewright starts the stand-in installed beside it.
//
//   PAGEWRIGHT_BUILD_DIR   the Release build (default build/), packaged
//   PAGEWRIGHT_DEB         the package (default: the one in <build>/packages)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeEnv, Server, startFakeBrowser, textOf } from '../e2e/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const source = resolve(here, '..', '..');
const buildDir = resolve(process.env.PAGEWRIGHT_BUILD_DIR ?? join(source, 'build'));
const packages = join(buildDir, 'packages');
const deb = process.env.PAGEWRIGHT_DEB ?? join(packages, readdirSync(packages).find((f) => /^pagewright_.*\.deb$/.test(f)));
const version = /kProgramVersion\[\] = "([^"]+)"/.exec(readFileSync(join(source, 'src', 'base', 'version.h'), 'utf8'))[1];

const scratch = mkdtempSync(join(tmpdir(), 'pw-package-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

const run = (command, args, options = {}) => execFileSync(command, args, { encoding: 'utf8', ...options });

// Every file below `dir`, as paths relative to `base`.
function filesBelow(dir, base) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => !e.isDirectory())
    .map((e) => relative(base, join(e.parentPath ?? e.path, e.name)));
}

test('control fields', () => {
  const field = (name) => run('dpkg-deb', ['-f', deb, name]).trim();
  const cases = [
    ['Package', 'pagewright'],
    ['Version', version.replaceAll('-', '~')],
    ['Architecture', run('dpkg', ['--print-architecture']).trim()],
    ['Recommends', 'chromium'],
  ];
  for (const [name, expected] of cases) assert.equal(field(name), expected, name);
  assert.match(field('Maintainer'), /^[^<>]+ <[^<>@]+@[^<>@]+>$/);
  assert.match(field('Description'), /^MCP server .+\n pagewright is a Model Context Protocol server/);

  // The shared libraries' packages come from dpkg-shlibdeps, with versions.
  const depends = Object.fromEntries(field('Depends').split(', ').map((d) => [d.split(' ')[0], d]));
  assert.deepEqual(Object.keys(depends).sort(), ['libc6', 'libssl3', 'nodejs']);
  assert.match(depends.libc6, /^libc6 \(>= [0-9.]+\)$/);
  assert.match(depends.libssl3, /^libssl3 \(>= [0-9.]+\)$/);
  assert.equal(depends.nodejs, 'nodejs (>= 20.11)');
});

test('files: the program, the stand-in and its production modules, owned by root, 0755 or 0644', () => {
  const listed = run('dpkg-deb', ['-c', deb]).trim().split('\n').map((line) => {
    const [mode, owner] = line.split(/\s+/);
    return { mode, owner, path: line.slice(line.indexOf('./') + 2) };
  });
  for (const entry of listed) {
    assert.equal(entry.owner, 'root/root', entry.path);
    assert.ok(['drwxr-xr-x', '-rwxr-xr-x', '-rw-r--r--'].includes(entry.mode), `${entry.mode} ${entry.path}`);
  }
  const files = Object.fromEntries(listed.filter((e) => !e.mode.startsWith('d')).map((e) => [e.path, e.mode]));

  const standin = 'usr/lib/pagewright/browser-standin';
  const expected = {
    'usr/bin/pagewright': '-rwxr-xr-x',
    'usr/lib/pagewright/quillet-browser': '-rwxr-xr-x',
    [`${standin}/bin/quillet-browser`]: '-rwxr-xr-x',
    [`${standin}/package.json`]: '-rw-r--r--',
  };
  const standinSource = join(source, 'browser-standin');
  for (const file of filesBelow(join(standinSource, 'src'), standinSource)) expected[`${standin}/${file}`] = '-rw-r--r--';
  if (existsSync(join(standinSource, 'package-lock.json'))) {
    expected[`${standin}/package-lock.json`] = '-rw-r--r--';
    const modules = join(buildDir, 'standin-modules');
    for (const file of filesBelow(join(modules, 'node_modules'), modules)) {
      if (!file.startsWith('node_modules/.bin/') && !file.includes('/prebuilds/')) expected[`${standin}/${file}`] = '-rw-r--r--';
    }
  }
  assert.deepEqual(Object.keys(files).sort(), Object.keys(expected).sort());
  assert.deepEqual(files, expected);
});

test('unpacked, its pagewright serves a session with the fake browser application', async () => {
  const root = join(scratch, 'deb');
  run('dpkg-deb', ['-x', deb, root]);
  const binary = join(root, 'usr', 'bin', 'pagewright');
  assert.equal(run(binary, ['--version']), `pagewright version ${version}\n`);

  const env = { ...makeEnv(), binary };
  const browser = await startFakeBrowser(env, { methods: { get_tool_info: [{ result: { name: 'word_count', description: 'Counts words' } }] } });
  const server = new Server(env);
  try {
    const init = await server.initialize();
    assert.equal(init.result.serverInfo.version, version);
    const info = await server.callTool('get_tool_info', { name: 'word_count' });
    assert.notEqual(info.result.isError, true, textOf(info));
    assert.match(textOf(info), /"name":"word_count"/);
    assert.deepEqual(browser.requests().map((r) => r.method), ['get_tool_info']);
  } finally {
    await server.close();
    await browser.stop();
    env.cleanup();
  }
});

test('installed with another prefix under DESTDIR, pagewright starts the stand-in installed beside it', async () => {
  const destdir = join(scratch, 'destdir');
  run('cmake', ['--install', buildDir, '--prefix', '/opt/pagewright'], { env: { ...process.env, DESTDIR: destdir } });
  const prefix = join(destdir, 'opt', 'pagewright');
  assert.equal(statSync(join(prefix, 'bin', 'pagewright')).mode & 0o777, 0o755);
  const entry = join(prefix, 'lib', 'pagewright', 'quillet-browser');

  const env = { ...makeEnv(), binary: join(prefix, 'bin', 'pagewright') };
  const server = new Server(env);
  // The stand-in keeps its process id in the data folder (USER_DATA_DIR) while it runs.
  const pidFile = () => [join(env.root, 'data', 'quillet-browser.pid')].find(existsSync);
  try {
    await server.initialize();
    // The first tool call starts the stand-in; the call runs the tool in the
    // stand-in's child process, from the installed files.
    const content = 'export const metadata = { name: "greet", type: "javascript", description: "Greets" };\n' +
      'export async function main(params) { return `Hello, ${params.who}!`; }\n';
    const installed = await server.callTool('install_tool', { content }, {}, 30000);
    assert.notEqual(installed.result.isError, true, textOf(installed));
    const called = await server.callTool('call_tool', { name: 'greet', params: { who: 'Zoë' } }, {}, 30000);
    assert.deepEqual(called.result, { content: [{ type: 'text', text: 'Hello, Zoë!' }] });
    assert.match(env.readLog(), new RegExp(`\\[Launcher\\] Found Electron executable at: ${entry.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\n`));

    // The process that answered runs the installed stand-in.
    assert.ok(pidFile(), 'the stand-in writes its process id');
    const cmdline = readFileSync(`/proc/${readFileSync(pidFile(), 'utf8').trim()}/cmdline`, 'utf8').split('\0');
    assert.ok(cmdline.includes(entry), cmdline.join(' '));
  } finally {
    await server.close();
    // The server leaves the application it started running, as it would on a desktop.
    if (pidFile()) process.kill(Number(readFileSync(pidFile(), 'utf8')), 'SIGTERM');
    for (let i = 0; i < 100 && pidFile(); i++) await new Promise((r) => setTimeout(r, 50));
    env.cleanup();
  }
});
