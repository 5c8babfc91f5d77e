// Installed tools on disk: <data>/Profiles/<profile>/Scripts/<name>.mjs, with
// <name>.settings.json (the user's setting values) and <name>.meta.json (the
// metadata read at install, with creation and last-run times) beside it.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { invalidParams } from '../pipe/rpc-error.mjs';
import { TOOL_NAME } from './metadata.mjs';

const PROFILE_ID = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
// The largest tool module taken at install or evaluation.
export const MAX_MODULE_BYTES = 1024 * 1024;

async function readJson(file) {
  try {
    return JSON.parse(await fs.readFile(file, 'utf8'));
  } catch (err) {
    if (err.code === 'ENOENT') return undefined;
    throw err;
  }
}

// Written whole or not at all: a reader never sees half a file.
async function writeAtomically(file, data, mode = 0o644) {
  const temp = path.join(path.dirname(file), `.${path.basename(file)}.${randomUUID()}.tmp`);
  await fs.writeFile(temp, data, { mode });
  await fs.rename(temp, file);
}

export class ToolStore {
  constructor(dataFolder) {
    this.dataFolder = dataFolder;
  }

  // Profile identifiers become folder names, so only plain names are accepted.
  scriptsFolder(profileId) {
    if (typeof profileId !== 'string' || !PROFILE_ID.test(profileId)) {
      throw invalidParams(`invalid profileId: ${JSON.stringify(profileId ?? null)}`);
    }
    return path.join(this.dataFolder, 'Profiles', profileId, 'Scripts');
  }

  modulePath(profileId, name) {
    return path.join(this.scriptsFolder(profileId), `${name}.mjs`);
  }

  async save(profileId, { name, content, metadata, settings }) {
    const folder = this.scriptsFolder(profileId);
    await fs.mkdir(folder, { recursive: true });
    const base = path.join(folder, name);
    if (settings !== undefined) await writeAtomically(`${base}.settings.json`, JSON.stringify(settings), 0o600);
    const now = new Date().toISOString();
    await writeAtomically(`${base}.meta.json`, JSON.stringify({ metadata, createdAt: now, lastRunAt: '' }));
    await writeAtomically(`${base}.mjs`, content);
  }

  async remove(profileId, name) {
    const base = path.join(this.scriptsFolder(profileId), name);
    let removed = false;
    for (const suffix of ['.mjs', '.meta.json', '.settings.json']) {
      try {
        await fs.unlink(base + suffix);
        if (suffix === '.mjs') removed = true;
      } catch (err) {
        if (err.code !== 'ENOENT') throw err;
      }
    }
    return removed;
  }

  // The tool's record, or undefined when no such tool is installed. A record
  // whose metadata has not been read yet (a module copied in by hand) has
  // metadata undefined; the caller reads it and stores it with recordMetadata.
  async read(profileId, name) {
    if (typeof name !== 'string' || !TOOL_NAME.test(name)) return undefined;
    const base = path.join(this.scriptsFolder(profileId), name);
    let moduleInfo;
    try {
      moduleInfo = await fs.stat(`${base}.mjs`);
    } catch (err) {
      if (err.code === 'ENOENT') return undefined;
      throw err;
    }
    if (!moduleInfo.isFile()) return undefined;
    const meta = await readJson(`${base}.meta.json`);
    const settings = await readJson(`${base}.settings.json`);
    return {
      name,
      modulePath: `${base}.mjs`,
      metadata: meta?.metadata,
      createdAt: meta?.createdAt ?? moduleInfo.mtime.toISOString(),
      lastRunAt: meta?.lastRunAt ?? '',
      settings: settings ?? {},
    };
  }

  async recordMetadata(profileId, name, metadata, createdAt) {
    const file = path.join(this.scriptsFolder(profileId), `${name}.meta.json`);
    await writeAtomically(file, JSON.stringify({ metadata, createdAt, lastRunAt: '' }));
  }

  async recordRun(profileId, name) {
    const file = path.join(this.scriptsFolder(profileId), `${name}.meta.json`);
    const meta = await readJson(file);
    if (!meta) return;
    meta.lastRunAt = new Date().toISOString();
    await writeAtomically(file, JSON.stringify(meta));
  }

  // The names of the installed tools of a profile, in no particular order.
  async names(profileId) {
    let entries;
    try {
      entries = await fs.readdir(this.scriptsFolder(profileId), { withFileTypes: true });
    } catch (err) {
      if (err.code === 'ENOENT' || err.code === 'ENOTDIR') return [];
      throw err;
    }
    return entries
      .filter((entry) => entry.isFile() && entry.name.endsWith('.mjs'))
      .map((entry) => entry.name.slice(0, -'.mjs'.length))
      .filter((name) => TOOL_NAME.test(name));
  }
}
