// Writes the stand-in package's copyright file, in Debian's machine-readable
// format, from the npm modules the package carries: one paragraph per module
// with the copyright lines and the licence text of its own licence file
// (NOTICE text too, where a module has one), so that what the package ships
// and what its notices name are the same set.
//
//   node packaging/standin-copyright.mjs <folder holding node_modules> <output file>
import fs from 'node:fs';
import path from 'node:path';

const FORMAT = 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/';
const APACHE_TEXT = '/usr/share/common-licenses/Apache-2.0';
// npm's SPDX identifiers under the short names Debian's format uses.
const SHORT_NAMES = { 'MIT': 'Expat', 'BSD-2-Clause': 'BSD-2-clause', 'BSD-3-Clause': 'BSD-3-clause' };
const LICENSE_FILE = /^(licen[cs]e|copying)(-mit)?(\.(md|txt|bsd))?$/i;
// A copyright statement, not the template line of a licence text.
const COPYRIGHT_LINE = /^.*(\bcopyright\s+(\(c\)|©|\d{4})|\(c\)\s+\d{4}|©\s*\d{4}).*$/gim;

// The standard text where a module ships no licence file of its own.
const EXPAT_TEXT = `Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.`;

// A field's continuation lines: indented by one space, empty lines as " .".
function continuation(text) {
  return text.replace(/\r\n?/g, '\n').replace(/\t/g, '    ').trim().split('\n')
    .map((line) => (line.trim() === '' ? ' .' : ` ${line.trimEnd()}`)).join('\n');
}

function authorOf(pkg) {
  const author = typeof pkg.author === 'string' ? pkg.author : pkg.author?.name;
  return author ? author.replace(/\s*\(.*?\)\s*/g, ' ').trim() : `the authors of ${pkg.name}`;
}

// Every module folder below node_modules, scoped ones and those that npm
// nested below another module (another version of the same name) included.
function moduleFolders(nodeModules) {
  const folders = [];
  for (const entry of fs.readdirSync(nodeModules).sort()) {
    if (entry.startsWith('.')) continue;
    const folder = path.join(nodeModules, entry);
    const names = entry.startsWith('@') ? fs.readdirSync(folder).sort().map((scoped) => path.join(folder, scoped)) : [folder];
    for (const name of names) {
      if (!fs.existsSync(path.join(name, 'package.json'))) continue;
      folders.push(name);
      const nested = path.join(name, 'node_modules');
      if (fs.existsSync(nested)) folders.push(...moduleFolders(nested));
    }
  }
  return folders;
}

function moduleParagraph(root, folder) {
  const pkg = JSON.parse(fs.readFileSync(path.join(folder, 'package.json'), 'utf8'));
  const spdx = typeof pkg.license === 'string' ? pkg.license : pkg.license?.type;
  if (!spdx) throw new Error(`${pkg.name} names no licence in its package.json`);
  const shortName = SHORT_NAMES[spdx] ?? spdx;
  const files = fs.readdirSync(folder);
  const licenseFile = files.find((f) => LICENSE_FILE.test(f));
  const text = licenseFile ? fs.readFileSync(path.join(folder, licenseFile), 'utf8') : '';
  const statements = [...new Set((text.match(COPYRIGHT_LINE) ?? [])
    .map((line) => line.trim().replace(/^.*?\bcopyright\s*/i, '').trim())
    .filter((line) => !/\[yyyy\]|\{yyyy\}|<year>/i.test(line)))];
  const copyright = statements.length > 0 ? statements : [authorOf(pkg)];

  const lines = [`Files: ${path.relative(root, folder)}/*`, `Copyright: ${copyright.join('\n ')}`];
  const comments = [`${pkg.name} ${pkg.version}.`];
  if (shortName === 'Apache-2.0') {
    // The licence's text is the one standalone paragraph below.
    lines.push('License: Apache-2.0');
  } else if (text) {
    lines.push(`License: ${shortName}\n${continuation(text)}`);
  } else if (shortName === 'Expat') {
    comments.push('The module ships no licence file; its package.json names the MIT licence, whose text follows.');
    lines.push(`License: Expat\n${continuation(`Copyright ${copyright.join(', ')}\n\n${EXPAT_TEXT}`)}`);
  } else {
    throw new Error(`${pkg.name}: no licence file, and no standard text known for ${spdx}`);
  }
  const notice = files.find((f) => /^notice(\.(md|txt))?$/i.test(f));
  if (notice) comments.push(`Its NOTICE file:\n\n${fs.readFileSync(path.join(folder, notice), 'utf8')}`);
  lines.push(`Comment: ${continuation(comments.join(' ')).slice(1)}`);
  return lines.join('\n');
}

function main([root, output]) {
  if (!root || !output) throw new Error('usage: standin-copyright.mjs <folder holding node_modules> <output file>');
  const nodeModules = path.join(root, 'node_modules');
  const modules = fs.existsSync(nodeModules) ? moduleFolders(nodeModules) : [];
  const paragraphs = [
    [
      `Format: ${FORMAT}`,
      'Upstream-Name: pagewright',
      'Comment: The stand-in browser application of pagewright, in',
      ' /usr/lib/pagewright, and the npm modules it runs on, in',
      ' /usr/lib/pagewright/browser-standin/node_modules. Each module folder also',
      ' holds its own licence file where the module ships one.',
    ].join('\n'),
    'Files: *\nCopyright: the pagewright authors\nLicense: Apache-2.0',
    ...modules.map((folder) => moduleParagraph(root, folder)),
    `License: Apache-2.0\n${continuation(`On Debian systems, the complete text of the Apache License, Version 2.0 can be found in "${APACHE_TEXT}".`)}`,
  ];
  fs.writeFileSync(output, `${paragraphs.join('\n\n')}\n`);
}

main(process.argv.slice(2));
