// Tool modules for the tests, written as their authors would: the metadata,
// then main with its body, after an optional preamble (the sandbox's import).
export const pagesImport = 'import { pages } from "@quillet/sandbox";';

export function toolModule(metadata, mainBody, preamble = '') {
  return `${preamble ? `${preamble}\n` : ''}export const metadata = ${JSON.stringify(metadata)};
export async function main(params) {
${mainBody}
}
`;
}

export function simpleTool(name, extra = {}, body = 'return { content: [{ type: "text", text: "ok" }] };') {
  return toolModule({ name, type: 'javascript', description: `The ${name} tool`, ...extra }, body);
}
