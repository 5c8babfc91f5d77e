// The Windows zip: pagewright.exe, README.txt, LICENSE.txt and NOTICES.txt in
// one folder; the text's client configuration is valid JSON naming
// pagewright.exe, the licence is the standard text, the notices give the
// licences of what the executable carries, and the unpacked program runs
// under Wine (WINEPREFIX and the other Wine variables come from
// the caller).
//
//   PAGEWRIGHT_ZIP   the zip (default: the one in build-windows/packages)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const source = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const packages = join(source, 'build-windows', 'packages');
const zip = process.env.PAGEWRIGHT_ZIP ?? join(packages, readdirSync(packages).find((f) => /^pagewright-.*\.zip$/.test(f)));
const version = /kProgramVersion\[\] = "([^"]+)"/.exec(readFileSync(join(source, 'src', 'base', 'version.h'), 'utf8'))[1];
const folder = `pagewright-${version}-windows-x86_64`;

const scratch = mkdtempSync(join(tmpdir(), 'pw-zip-'));
after(() => rmSync(scratch, { recursive: true, force: true }));
execFileSync('unzip', ['-q', zip, '-d', scratch]);

test('the zip holds pagewright.exe, README.txt, LICENSE.txt and NOTICES.txt, nothing else', () => {
  const entries = execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).trim().split('\n').sort();
  assert.deepEqual(entries, ['LICENSE.txt', 'NOTICES.txt', 'README.txt', 'pagewright.exe'].map((f) => `${folder}/${f}`));
});

test('LICENSE.txt is the Apache License 2.0 and NOTICES.txt holds the licences of the linked-in parts, with Windows line ends', () => {
  const license = readFileSync(join(scratch, folder, 'LICENSE.txt'), 'utf8');
  assert.equal(license, readFileSync(join(source, 'LICENSE'), 'utf8').replaceAll('\n', '\r\n'));
  assert.match(license, /Apache License\r\n +Version 2\.0, January 2004/);
  const notices = readFileSync(join(scratch, folder, 'NOTICES.txt'), 'utf8');
  assert.doesNotMatch(notices, /[^\r]\n/, 'every line ends in CR LF');
  for (const part of [/RapidJSON\r\n\r\nCopyright \(C\) 2015 THL A29 Limited/, /mingw-w64 runtime\r\n\r\nCopyright/,
    /winpthreads\r\n\r\nCopyright/, /Lockless Inc\./]) {
    assert.match(notices, part);
  }
});

test('README.txt: Windows line ends, where the executable goes, a client configuration that parses', () => {
  const text = readFileSync(join(scratch, folder, 'README.txt'), 'utf8');
  assert.ok(text.startsWith(`pagewright ${version} for Windows x86-64\r\n`), text.slice(0, 80));
  assert.doesNotMatch(text, /[^\r]\n/, 'every line ends in CR LF');
  assert.match(text, /Copy pagewright\.exe into the folder that holds quillet-browser\.exe/);
  // The block from an indented "{" to the "}" at the same indentation.
  const snippet = /\r\n( +)(\{\r\n[\s\S]*?\r\n\1\})\r\n/.exec(text);
  assert.ok(snippet, 'a JSON block');
  const config = JSON.parse(snippet[2]);
  assert.match(config.mcpServers.pagewright.command, /^C:\\Users\\.+\\pagewright\.exe$/);
  assert.deepEqual(config.mcpServers.pagewright.args, ['--profile=default']);
});

test('the unpacked pagewright.exe runs under Wine', () => {
  const out = execFileSync('wine', [join(scratch, folder, 'pagewright.exe'), '--version'], { encoding: 'utf8' });
  assert.equal(out, `pagewright version ${version}\n`);
});
