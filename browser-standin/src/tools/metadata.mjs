// What a tool module's exported metadata must hold, and what follows from it:
// the bounds of a run and whether the tool can run with the settings it has.
export const TOOL_NAME = /^[a-z0-9]+(_[a-z0-9]+)*$/;
export const TOOL_TYPES = ['javascript', 'puppeteer'];
export const DEFAULT_TIMEOUT_MS = 300_000;
export const MIN_MEMORY_MB = 64;
export const MAX_MEMORY_MB = 2048;
export const DEFAULT_MEMORY_MB = Object.freeze({ javascript: 256, puppeteer: 512 });

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function isStringList(value) {
  return Array.isArray(value) && value.every((item) => typeof item === 'string');
}

// Returns the problems found, in words for the author; empty when the module is fine.
// A one-off script needs no name or description.
export function metadataProblems(metadata, { hasMain, oneOff = false }) {
  if (!isObject(metadata)) return ['the module must export a metadata object'];
  const problems = [];
  if (!oneOff) {
    if (typeof metadata.name !== 'string' || !TOOL_NAME.test(metadata.name)) {
      problems.push(`metadata.name must match ${TOOL_NAME.source} (got ${JSON.stringify(metadata.name ?? null)})`);
    }
    if (typeof metadata.description !== 'string' || metadata.description.trim() === '') {
      problems.push('metadata.description must be a non-empty string');
    }
  }
  if (!TOOL_TYPES.includes(metadata.type)) {
    problems.push(`metadata.type must be "javascript" or "puppeteer" (got ${JSON.stringify(metadata.type ?? null)})`);
  }
  if (metadata.parent !== undefined && (typeof metadata.parent !== 'string' || !TOOL_NAME.test(metadata.parent))) {
    problems.push('metadata.parent must be the name of an installed tool');
  }
  if (
    metadata.defaultTimeout !== undefined &&
    !(Number.isFinite(metadata.defaultTimeout) && metadata.defaultTimeout > 0)
  ) {
    problems.push('metadata.defaultTimeout must be a positive number of milliseconds');
  }
  if (
    metadata.maxMemoryMB !== undefined &&
    !(
      Number.isFinite(metadata.maxMemoryMB) &&
      metadata.maxMemoryMB >= MIN_MEMORY_MB &&
      metadata.maxMemoryMB <= MAX_MEMORY_MB
    )
  ) {
    problems.push(`metadata.maxMemoryMB must be between ${MIN_MEMORY_MB} and ${MAX_MEMORY_MB}`);
  }
  if (metadata.networkEnabled !== undefined && typeof metadata.networkEnabled !== 'boolean') {
    problems.push('metadata.networkEnabled must be true or false');
  }
  if (metadata.domainsAllowed !== undefined && !isStringList(metadata.domainsAllowed)) {
    problems.push('metadata.domainsAllowed must be a list of domain names');
  }
  if (metadata.keywords !== undefined && !isStringList(metadata.keywords)) {
    problems.push('metadata.keywords must be a list of strings');
  }
  for (const key of ['inputSchema', 'outputSchema', 'settingsSchema']) {
    if (metadata[key] !== undefined && !isObject(metadata[key]))
      problems.push(`metadata.${key} must be a JSON Schema object`);
  }
  if (!hasMain) problems.push('the module must export an async function main(params)');
  return problems;
}

export function runBounds(metadata) {
  return {
    timeoutMs: metadata.defaultTimeout ?? DEFAULT_TIMEOUT_MS,
    maxMemoryMB: Math.round(metadata.maxMemoryMB ?? DEFAULT_MEMORY_MB[metadata.type] ?? DEFAULT_MEMORY_MB.javascript),
    networkEnabled: metadata.networkEnabled === true,
    domainsAllowed: metadata.domainsAllowed ?? [],
  };
}

// The settings a run sees: the stored values over the schema's defaults.
export function effectiveSettings(settingsSchema, stored) {
  const settings = {};
  const properties = isObject(settingsSchema?.properties) ? settingsSchema.properties : {};
  for (const [key, schema] of Object.entries(properties)) {
    if (isObject(schema) && schema.default !== undefined) settings[key] = schema.default;
  }
  return { ...settings, ...(isObject(stored) ? stored : {}) };
}

export function missingSettings(settingsSchema, stored) {
  const required = Array.isArray(settingsSchema?.required) ? settingsSchema.required : [];
  const settings = effectiveSettings(settingsSchema, stored);
  return required.filter((key) => settings[key] === undefined || settings[key] === null || settings[key] === '');
}

export function toolStatus(metadata, stored) {
  return missingSettings(metadata.settingsSchema, stored).length > 0 ? 'missing_settings' : 'active';
}
