// Fails naming every repository path that README.md, CONTRIBUTING.md or
// browser-standin/README.md names and the repository does not hold, so that a
// file moved or removed cannot leave the documents pointing at nothing.
//
//   node scripts/check-docs.mjs [document ...]   (from the repository's root;
//                                                default: the three above)
//
// What counts as a repository path, in inline code, fenced code and link
// targets (a word at a time, with surrounding quotes, brackets and
// punctuation taken off):
// - a word whose first segment is a top-level entry of the repository (`src/`,
//   `tests/e2e/faults.test.mjs`, `LICENSE`, `.ci/run`); in
//   browser-standin/README.md also one whose first segment is a top-level
//   entry of browser-standin/ (`src/paths.mjs`, `test/support/tools.mjs`),
//   looked up there first;
// - in a table row whose first cell names a repository folder (README's
//   Layout: `tests/e2e/`), or below a row whose first cell is a folder in bold
//   (the stand-in's Files: **`src/browser/`**), a bare file name with a source
//   file's extension or a relative folder (`home.mjs`, `micro/`): it must be
//   in that folder, in the section's folder or in a repository folder the row
//   names;
// - elsewhere, a bare name of a code file (`page-guard.mjs`, `main.cc`): some
//   file of the repository must have that name;
// - a link target without a scheme, relative to the document's folder.
// Not repository paths, and not checked: what the build or a machine makes
// (`build*/`, `node_modules/`: neither is in the repository), absolute and
// home paths (`/run/user/<uid>`, `~/.config`), and words with a placeholder,
// a variable or a wildcard (`<name>`, `$HOME`, `%APPDATA%`, `*.test.mjs`).
// The repository is what git lists (tracked, and untracked files it does not
// ignore) that exists on disk; outside a git checkout, what is on disk.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const DOCUMENTS = ['README.md', 'CONTRIBUTING.md', 'browser-standin/README.md'];
const SOURCE_NAME = /^([\w.-]+\/)*[\w.-]+\.(mjs|js|cjs|cc|cpp|c|h|cmake|sh|py|md|txt|json)$/;
const CODE_NAME = /^[\w.-]+\.(mjs|js|cjs|cc|cpp|c|h|cmake|sh|py)$/;
const PATH_WORD = /^[\w.@+-]+(\/[\w.@+-]+)*\/?$/;
const SECTION_ROW = Symbol('section row');
const NOT_CHECKED = /^build[^/]*(\/|$)|(^|\/)node_modules(\/|$)/;

// The repository's files: what git lists, else what is on disk.
function repositoryFiles() {
  try {
    return execFileSync('git', ['ls-files', '-z', '--cached', '--others', '--exclude-standard'],
      { cwd: ROOT, encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] }).split('\0');
  } catch {
    const files = [];
    const walk = (folder) => {
      for (const entry of fs.readdirSync(path.join(ROOT, folder), { withFileTypes: true })) {
        const name = folder ? `${folder}/${entry.name}` : entry.name;
        if (name === '.git' || NOT_CHECKED.test(name)) continue;
        if (entry.isDirectory()) walk(name);
        else if (entry.isFile()) files.push(name);
      }
    };
    walk('');
    return files;
  }
}

function listRepository() {
  const known = new Set();
  const names = new Set();
  for (const file of repositoryFiles()) {
    if (!file || NOT_CHECKED.test(file)) continue;
    known.add(file);
    names.add(path.posix.basename(file));
    for (let at = file.indexOf('/'); at !== -1; at = file.indexOf('/', at + 1)) known.add(file.slice(0, at));
  }
  return {
    has: (p) => known.has(p) && fs.existsSync(path.join(ROOT, p)),
    top: new Set([...known].map((p) => p.split('/')[0])),
    names,
  };
}

// The words of a piece of code that could be paths.
function words(code) {
  return code.split(/[\s,;=|]+/)
    .map((w) => w.replace(/^[("'`[{]+|[)"'`\]}:.!?]+$/g, '').replace(/^\.\//, ''))
    .filter((w) => w && PATH_WORD.test(w) && !w.startsWith('/') && !w.includes('..'));
}

function codeSpans(line) {
  return [...line.matchAll(/(`+)(.+?)\1/g)].map((m) => m[2]);
}

function linkTargets(line) {
  return [...line.matchAll(/\]\(([^)\s]+)\)/g)].map((m) => m[1])
    .filter((t) => !/^[a-z][a-z+.-]*:/i.test(t) && !t.startsWith('#'))
    .map((t) => t.replace(/#.*$/, ''));
}

function cells(row) {
  return row.trim().replace(/^\||\|$/g, '').split(/(?<!\\)\|/);
}

function checkDocument(doc, repo) {
  const docDir = path.posix.dirname(doc);
  const bases = docDir === '.' ? [''] : [`${docDir}/`, ''];
  const ownTop = new Set(docDir === '.' ? [] : listEntries(repo, docDir));
  const missing = [];
  let checked = 0;
  const report = (lineNo, name) => missing.push(`${doc}:${lineNo}: ${name}`);

  // A repository path by its first segment, resolved where it is found; null
  // when the word is not one.
  const resolve = (word) => {
    if (NOT_CHECKED.test(word)) return null;
    const first = word.split('/')[0];
    const candidates = [];
    if (ownTop.has(first)) candidates.push(`${docDir}/${word}`);
    if (repo.top.has(first)) candidates.push(word);
    if (candidates.length === 0) return null;
    return candidates.map((c) => c.replace(/\/$/, ''));
  };
  const checkWord = (lineNo, word) => {
    const found = resolve(word);
    if (found) checked += 1;
    if (found && !found.some(repo.has)) report(lineNo, word);
    return found !== null;
  };

  const lines = fs.readFileSync(path.join(ROOT, doc), 'utf8').split('\n');
  let fenced = false;
  let sectionFolder = null;
  lines.forEach((line, index) => {
    const lineNo = index + 1;
    if (/^\s*(```|~~~)/.test(line)) {
      fenced = !fenced;
      return;
    }
    const isRow = !fenced && line.trimStart().startsWith('|');
    if (!isRow) sectionFolder = null;
    for (const target of fenced ? [] : linkTargets(line)) {
      checked += 1;
      const p = path.posix.normalize(path.posix.join(docDir, target)).replace(/\/$/, '');
      if (!repo.has(p)) report(lineNo, target);
    }
    const spans = fenced ? [line] : codeSpans(line);
    const bare = spans.flatMap(words).filter((w) => !checkWord(lineNo, w));

    const folders = isRow ? rowFolders(line, spans) : [];
    if (folders === SECTION_ROW) return;
    if (folders.length > 0) {
      // A table of files: bare names in a row are looked up in the row's folders.
      for (const name of bare.filter((w) => SOURCE_NAME.test(w) || w.endsWith('/'))) {
        checked += 1;
        if (!folders.some((f) => repo.has(`${f}/${name.replace(/\/$/, '')}`))) report(lineNo, name);
      }
      return;
    }
    for (const name of bare.filter((w) => CODE_NAME.test(w))) {
      checked += 1;
      if (!repo.names.has(name)) report(lineNo, name);
    }
  });

  // The folders a table row's bare names are looked up in; SECTION_ROW for a
  // row that opens a section of a table of files.
  function rowFolders(line, spans) {
    const [first = ''] = cells(line);
    const section = /^\s*\*\*`([^`]+\/)`\*\*\s*$/.exec(first);
    if (section) {
      const folder = section[1].replace(/\/$/, '');
      sectionFolder = bases.map((b) => b + folder).find(repo.has) ?? null;
      return SECTION_ROW;
    }
    const folders = sectionFolder ? [sectionFolder] : [];
    const firstSpan = codeSpans(first)[0];
    if (firstSpan?.endsWith('/') && resolve(firstSpan)) {
      for (const w of spans.flatMap(words)) {
        if (w.endsWith('/') && resolve(w)) folders.push(...resolve(w).filter(repo.has));
      }
    }
    return folders;
  }
  return { missing, checked };
}

// The first segments of the repository's entries below a folder.
function* listEntries(repo, folder) {
  for (const name of fs.readdirSync(path.join(ROOT, folder))) {
    if (repo.has(`${folder}/${name}`)) yield name;
  }
}

const repo = listRepository();
const documents = process.argv.length > 2 ? process.argv.slice(2) : DOCUMENTS;
const results = documents.map((doc) => checkDocument(doc, repo));
const missing = results.flatMap((r) => r.missing);
const checked = results.reduce((sum, r) => sum + r.checked, 0);
if (missing.length > 0) {
  for (const m of missing) console.error(`!! ${m}: the repository holds no such path`);
  process.exit(1);
}
console.log(`== documents: the repository holds all ${checked} paths named in ${documents.join(', ')}`);
