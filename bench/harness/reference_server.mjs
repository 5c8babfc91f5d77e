// The reference peer of the benchmark: an MCP server over standard streams
// built the way most are, on the official MCP TypeScript SDK, offering tools
// of the same eleven names with input schemas of the same shape. Its handlers
// answer at once; only start-up, small requests and memory are compared.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const server = new McpServer(
  { name: 'reference', version: '1.0.0' },
  { instructions: 'Run JavaScript tools for automation: list, install, call and poll them.' },
);

const answer = (text) => async () => ({ content: [{ type: 'text', text }] });
const taskId = z.string().describe('Task ID from call_tool.');
const toolName = z.string().describe('Tool name.');
const code = z.string().describe("Full tool code in ESM format: 'export const metadata = {...}' and 'export async function main(params) {...}'.");

const tools = {
  get_tool_script_syntax: ['Returns the script authoring reference: the ESM module layout, metadata fields and the sandbox API.', {}],
  install_tool: ['Installs or updates a tool from its ESM source; it can then be run with call_tool.', { content: code, settings: z.record(z.string(), z.any()).optional().describe('Setting values.') }],
  uninstall_tool: ['Removes an installed tool.', { name: toolName }],
  list_more_tools: ['Lists the installed tools, optionally filtered by a keyword, one page at a time.', { cursor: z.string().optional().describe('Pagination cursor from prior response.'), query: z.string().optional().describe('Filter by keyword in name/description.') }],
  get_tool_info: ['Returns one tool\'s details.', { name: toolName }],
  cancel_tool_call: ['Cancels a running tool call.', { taskId: taskId.describe('Task ID to cancel (from call_tool).') }],
  call_tool: ['Runs an installed tool with the given parameters; long runs become tasks to poll.', { name: toolName, params: z.record(z.string(), z.any()).optional().describe('Arguments for the tool (object).') }],
  get_call_tool_result: ['Returns the result of a tool call that runs as a task.', { taskId }],
  batch_call_tools: ['Runs several tools in one call.', { tools: z.array(z.object({ name: z.string(), arguments: z.record(z.string(), z.any()).optional() })).describe('Array of {name, arguments} for each tool call.') }],
  eval_tool_script: ['Runs a script once without installing it. The type must match metadata.type inside the script.', { type: z.enum(['javascript', 'puppeteer']).describe('Script type.'), content: code, params: z.record(z.string(), z.any()).optional() }],
  get_page_context: ['Returns a structured description of the current page: skeleton, interactive elements, forms, headings, links.', { categories: z.array(z.string()).optional().describe('Info to return.'), force: z.boolean().nullable().optional().describe('Force a fresh snapshot.') }],
};

for (const [name, [description, inputSchema]] of Object.entries(tools)) {
  server.registerTool(name, { description, inputSchema }, answer(`${name}: done`));
}

await server.connect(new StdioServerTransport());
