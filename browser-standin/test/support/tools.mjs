// Tool modules for the tests, written as their authors would.
export function toolModule(metadata, mainBody, preamble = '') {
  return `${preamble}
export const metadata = ${JSON.stringify(metadata)};
export async function main(params) {
${mainBody}
}
`;
}

export function simpleTool(name, extra = {}, body = 'return { content: [{ type: "text", text: "ok" }] };') {
  return toolModule({ name, type: 'javascript', description: `The ${name} tool`, ...extra }, body);
}
