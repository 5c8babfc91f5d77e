// The Debian packages and the installed layout: pagewright's own package
// (the program, needing only shared libraries) and the stand-in's (plain
// JavaScript, needing Node.js), their control fields, files and
// machine-readable copyright files; pagewright, unpacked into a scratch
// folder, serving a session with the fake browser application; and an
// install with another prefix under DESTDIR whose pagewright starts the
// stand-in installed beside it.
//
//   PAGEWRIGHT_BUILD_DIR   the Release build (default build/), packaged
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { textOf } from '../e2e/support/result-text.mjs';
import { withFakeBrowser } from '../e2e/support/server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const source = resolve(here, '..', '..');
const buildDir = resolve(process.env.PAGEWRIGHT_BUILD_DIR ?? join(source, 'build'));
const packages = join(buildDir, 'packages');
const packageFile = (pattern) => join(packages, readdirSync(packages).find((f) => pattern.test(f)));
const deb = packageFile(/^pagewright_.*\.deb$/);
const standinDeb = packageFile(/^pagewright-standin_.*_all\.deb$/);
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

// A package's files with their modes; every entry is root's, 0755 or 0644.
function packageFiles(file) {
  const listed = run('dpkg-deb', ['-c', file]).trim().split('\n').map((line) => {
    const [mode, owner] = line.split(/\s+/);
    return { mode, owner, path: line.slice(line.indexOf('./') + 2) };
  });
  for (const entry of listed) {
    assert.equal(entry.owner, 'root/root', entry.path);
    assert.ok(['drwxr-xr-x', '-rwxr-xr-x', '-rw-r--r--'].includes(entry.mode), `${entry.mode} ${entry.path}`);
  }
  return Object.fromEntries(listed.filter((e) => !e.mode.startsWith('d')).map((e) => [e.path, e.mode]));
}

// A copyright file read by Debian's own parser of the machine-readable
// format (python3-debian), which refuses a paragraph without its required
// fields: { header, files: [{ files, copyright, license, text }], licenses }.
function readCopyright(file) {
  const script = `
import json, sys
from debian.copyright import Copyright
c = Copyright(open(sys.argv[1], encoding='utf-8'), strict=True)
print(json.dumps({
  'header': {'format': c.header.format, 'upstream_name': c.header.upstream_name},
  'files': [{'files': list(p.files), 'copyright': p.copyright, 'license': p.license.synopsis,
             'text': p.license.text} for p in c.all_files_paragraphs()],
  'licenses': {p.license.synopsis: p.license.text for p in c.all_license_paragraphs()},
}))`;
  const parsed = JSON.parse(run('/usr/bin/python3', ['-c', script, file]));
  assert.equal(parsed.header.format, 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/');
  // A licence named without its text has its text in a paragraph of its own.
  for (const paragraph of parsed.files) {
    assert.ok(paragraph.copyright.trim(), `copyright of ${paragraph.files}`);
    assert.ok(paragraph.text.trim() || parsed.licenses[paragraph.license]?.trim(), `text of ${paragraph.license} for ${paragraph.files}`);
  }
  return parsed;
}

test('control fields: pagewright needs shared libraries only, the stand-in needs Node.js', () => {
  const field = (file, name) => run('dpkg-deb', ['-f', file, name]).trim();
  const debianVersion = version.replaceAll('-', '~');
  const cases = [
    [deb, 'Package', 'pagewright'],
    [deb, 'Version', debianVersion],
    [deb, 'Architecture', run('dpkg', ['--print-architecture']).trim()],
    [deb, 'Recommends', 'pagewright-standin'],
    [standinDeb, 'Package', 'pagewright-standin'],
    [standinDeb, 'Version', debianVersion],
    [standinDeb, 'Architecture', 'all'],
    [standinDeb, 'Depends', 'nodejs (>= 18.19), bubblewrap'],
    [standinDeb, 'Recommends', 'chromium'],
  ];
  for (const [file, name, expected] of cases) assert.equal(field(file, name), expected, `${file}: ${name}`);
  for (const file of [deb, standinDeb]) assert.match(field(file, 'Maintainer'), /^[^<>]+ <[^<>@]+@[^<>@]+>$/);
  assert.match(field(deb, 'Description'), /^MCP server .+\n pagewright is a Model Context Protocol server/);
  assert.match(field(standinDeb, 'Description'), /^Stand-in browser application .+\n pagewright starts this stand-in/);

  // The shared libraries' packages come from dpkg-shlibdeps, with versions;
  // nothing of the stand-in's.
  const depends = Object.fromEntries(field(deb, 'Depends').split(', ').map((d) => [d.split(' ')[0], d]));
  assert.deepEqual(Object.keys(depends).sort(), ['libc6', 'libssl3']);
  assert.match(depends.libc6, /^libc6 \(>= [0-9.]+\)$/);
  assert.match(depends.libssl3, /^libssl3 \(>= [0-9.]+\)$/);
});

test('files: the program in one package, the stand-in and its production modules in the other, owned by root, 0755 or 0644', () => {
  assert.deepEqual(packageFiles(deb), {
    'usr/bin/pagewright': '-rwxr-xr-x',
    'usr/share/doc/pagewright/copyright': '-rw-r--r--',
  });

  const standin = 'usr/lib/pagewright/browser-standin';
  const expected = {
    'usr/lib/pagewright/quillet-browser': '-rwxr-xr-x',
    'usr/share/doc/pagewright-standin/copyright': '-rw-r--r--',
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
  const files = packageFiles(standinDeb);
  assert.deepEqual(Object.keys(files).sort(), Object.keys(expected).sort());
  assert.deepEqual(files, expected);
});

test('copyright files: machine-readable, Apache-2.0, with the notices of what each package carries', () => {
  const root = join(scratch, 'copyright');
  run('dpkg-deb', ['-x', deb, root]);
  run('dpkg-deb', ['-x', standinDeb, root]);
  const apache = readFileSync('/usr/share/common-licenses/Apache-2.0', 'utf8');
  assert.equal(readFileSync(join(source, 'LICENSE'), 'utf8'), apache, 'LICENSE is the licence\'s standard text');

  // pagewright: its own code and the JSON library compiled into it.
  const own = readCopyright(join(root, 'usr/share/doc/pagewright/copyright'));
  assert.deepEqual(own.files.map((p) => [p.files.join(' '), p.license]), [['*', 'Apache-2.0'], ['rapidjson/*', 'Expat']]);
  assert.match(own.files[1].copyright, /Milo Yip/);
  assert.match(own.licenses['Apache-2.0'], /\/usr\/share\/common-licenses\/Apache-2\.0/);

  // The stand-in: one paragraph per npm module it carries, each module's own
  // licence text (or the shared Apache text), and a NOTICE file's text where
  // a module has one.
  const standin = readCopyright(join(root, 'usr/share/doc/pagewright-standin/copyright'));
  const modulesRoot = join(root, 'usr/lib/pagewright/browser-standin');
  // Module folders as paths below the stand-in's folder, nested ones too.
  const modulesBelow = (folder) => (existsSync(folder) ? readdirSync(folder).filter((name) => !name.startsWith('.'))
    .flatMap((name) => (name.startsWith('@') ? readdirSync(join(folder, name)).map((scoped) => join(folder, name, scoped)) : [join(folder, name)]))
    .flatMap((module) => [relative(modulesRoot, module), ...modulesBelow(join(module, 'node_modules'))]) : []);
  const modules = modulesBelow(join(modulesRoot, 'node_modules'));
  assert.ok(modules.includes('node_modules/puppeteer-core'), 'the browser driver is carried');
  assert.deepEqual(standin.files.map((p) => p.files.join(' ')).sort(), ['*', ...modules.map((m) => `${m}/*`)].sort());
  const byModule = Object.fromEntries(standin.files.slice(1).map((p) => [p.files[0].slice(0, -2), p]));
  for (const module of modules) {
    const pkg = JSON.parse(readFileSync(join(modulesRoot, module, 'package.json'), 'utf8'));
    const spdx = { MIT: 'Expat', 'BSD-2-Clause': 'BSD-2-clause', 'BSD-3-Clause': 'BSD-3-clause' }[pkg.license] ?? pkg.license;
    assert.equal(byModule[module].license, spdx, module);
  }
  assert.equal(byModule['node_modules/puppeteer-core'].license, 'Apache-2.0');
  assert.match(byModule['node_modules/ws'].text, /Permission is hereby granted/);
  assert.match(byModule['node_modules/ws'].copyright, /Einar Otto Stangvik/);
  assert.match(standin.licenses['Apache-2.0'], /\/usr\/share\/common-licenses\/Apache-2\.0/);
});

test('unpacked, its pagewright serves a session with the fake browser application', async () => {
  const root = join(scratch, 'deb');
  run('dpkg-deb', ['-x', deb, root]);
  const binary = join(root, 'usr', 'bin', 'pagewright');
  assert.equal(run(binary, ['--version']), `pagewright version ${version}\n`);

  const script = { methods: { get_tool_info: [{ result: { name: 'word_count', description: 'Counts words' } }] } };
  await withFakeBrowser(script, async ({ browser, startServer }) => {
    const server = startServer([], { binary });
    const init = await server.initialize();
    assert.equal(init.result.serverInfo.version, version);
    const info = await server.callTool('get_tool_info', { name: 'word_count' });
    assert.notEqual(info.result.isError, true, textOf(info));
    assert.match(textOf(info), /"name":"word_count"/);
    assert.deepEqual(browser.requests().map((r) => r.method), ['get_tool_info']);
  }, { server: false });
});

test('installed with another prefix under DESTDIR, pagewright starts the stand-in installed beside it', async () => {
  const destdir = join(scratch, 'destdir');
  run('cmake', ['--install', buildDir, '--prefix', '/opt/pagewright'], { env: { ...process.env, DESTDIR: destdir } });
  const prefix = join(destdir, 'opt', 'pagewright');
  assert.equal(statSync(join(prefix, 'bin', 'pagewright')).mode & 0o777, 0o755);
  const entry = join(prefix, 'lib', 'pagewright', 'quillet-browser');

  await withFakeBrowser(null, async ({ home, startServer, defer }) => {
    // The server leaves the application it started running, as it would on a desktop.
    defer(() => home.stopStandIn(5_000).catch(() => {}));
    const server = startServer([], { binary: join(prefix, 'bin', 'pagewright') });
    await server.initialize();
    // The first tool call starts the stand-in; the call runs the tool in the
    // stand-in's child process, from the installed files.
    const content = 'export const metadata = { name: "greet", type: "javascript", description: "Greets" };\n' +
      'export async function main(params) { return `Hello, ${params.who}!`; }\n';
    const installed = await server.callTool('install_tool', { content }, {}, 30000);
    assert.notEqual(installed.result.isError, true, textOf(installed));
    const called = await server.callTool('call_tool', { name: 'greet', params: { who: 'Zoë' } }, {}, 30000);
    assert.deepEqual(called.result, { content: [{ type: 'text', text: 'Hello, Zoë!' }] });
    assert.match(home.readLog(), new RegExp(`\\[Launcher\\] Found Electron executable at: ${entry.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\n`));

    // The process that answered runs the installed stand-in, which keeps
    // its process id in the data folder (USER_DATA_DIR) while it runs.
    assert.ok(existsSync(home.pidFile), 'the stand-in writes its process id');
    const cmdline = readFileSync(`/proc/${home.standInPid()}/cmdline`, 'utf8').split('\0');
    assert.ok(cmdline.includes(entry), cmdline.join(' '));
  }, { server: false });
});
