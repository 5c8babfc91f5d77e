// Values checked against a tool's JSON Schemas before use: a run's params
// against metadata.inputSchema (with the schema's defaults filled in), the
// settings given at install against metadata.settingsSchema. A refusal names
// each field and the rule it breaks.
import Ajv from 'ajv';

const ajv = new Ajv({ allErrors: true, useDefaults: true, strict: false });

// Compiled schemas by their JSON text: the same tool is run again and again,
// and its metadata is read anew each time.
const compiled = new Map();
const MAX_COMPILED = 200;

function validatorFor(schema) {
  const key = JSON.stringify(schema);
  let validate = compiled.get(key);
  if (validate === undefined) {
    // The draft a schema names is not looked up anywhere: its keywords are
    // read as the validator's own draft.
    const { $schema, ...rest } = schema;
    validate = ajv.compile(rest);
    if (compiled.size >= MAX_COMPILED) compiled.delete(compiled.keys().next().value);
    compiled.set(key, validate);
  }
  return validate;
}

function fieldOf(root, error) {
  const parts = error.instancePath
    .split('/')
    .slice(1)
    .map((part) => part.replaceAll('~1', '/').replaceAll('~0', '~'));
  if (error.keyword === 'required') parts.push(error.params.missingProperty);
  if (error.keyword === 'additionalProperties') parts.push(error.params.additionalProperty);
  return [root, ...parts].join('.');
}

function describe(root, error) {
  const field = fieldOf(root, error);
  if (error.keyword === 'required') return `${field} is required (rule "required")`;
  if (error.keyword === 'additionalProperties') return `${field} is not allowed (rule "additionalProperties")`;
  return `${field} ${error.message} (rule "${error.keyword}")`;
}

// Returns { value, problems }: `value` is a copy of `value` with the schema's
// defaults applied; `problems` lists each refusal in words, empty when the
// value passes or there is no schema. A schema that cannot be compiled is a
// problem of its own. With `partial`, members the schema requires at the top
// may be missing: settings can be given in parts, and a tool that lacks some
// waits for them.
export function checkAgainstSchema(schema, value, root, { partial = false } = {}) {
  const copy = value === undefined ? {} : structuredClone(value);
  if (schema === undefined || schema === null || typeof schema !== 'object') return { value: copy, problems: [] };
  let validate;
  try {
    validate = validatorFor(schema);
  } catch (err) {
    return { value: copy, problems: [`the schema for ${root} is not a valid JSON Schema: ${err.message}`] };
  }
  if (validate(copy)) return { value: copy, problems: [] };
  const errors = validate.errors.filter(
    (error) => !(partial && error.keyword === 'required' && error.instancePath === ''),
  );
  return { value: copy, problems: errors.map((error) => describe(root, error)) };
}
