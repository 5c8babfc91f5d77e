// A tool module as its author would write it: the metadata, then main with
// `body` inside, after an optional preamble (the sandbox's import).
export const pagesImport = 'import { pages } from "@quillet/sandbox";';

export function toolModule(metadata, body, preamble = '') {
  return `${preamble ? `${preamble}\n` : ''}export const metadata = ${JSON.stringify(metadata)};\nexport async function main(params) {\n${body}\n}\n`;
}
