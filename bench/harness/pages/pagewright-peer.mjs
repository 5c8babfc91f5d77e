// pagewright as the benchmark drives it: the SDK client starts the build's
// binary with a fresh home folder, and pagewright starts the stand-in beside
// it, which starts Chromium. Every call reports its answer's text, the bytes
// received and its duration. stop() ends the stand-in (and so its browser)
// and removes the home folder.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { freshHome } from '../../../tests/e2e/support/home.mjs';
import { textOf } from '../../../tests/e2e/support/result-text.mjs';
import { CountingStdioTransport } from './counting-transport.mjs';

const CALL_TIMEOUT_MS = 120_000;

// Acts on the profile's active tab: types text into a field, or clicks
// (inside the frame that params.frame names, when given).
const ACT_TOOL = `import { pages } from "@quillet/sandbox";
export const metadata = { name: "bench_act", type: "puppeteer", description: "Types into or clicks an element of the active tab", domainsAllowed: ["127.0.0.1"] };
export async function main(params) {
  if (typeof pages.active !== "function") throw new Error("this build offers no pages.active()");
  const page = await pages.active();
  if (!page) throw new Error("no active tab");
  const scope = params.frame ? page.frame(params.frame) : page;
  if (params.text !== undefined) await scope.type(params.sel, params.text);
  else await scope.click(params.sel);
  return "done";
}`;

// Reads the active tab and changes nothing on it.
const READ_TOOL = `import { pages } from "@quillet/sandbox";
export const metadata = { name: "bench_read", type: "puppeteer", description: "Reads the title of the active tab", domainsAllowed: ["127.0.0.1"] };
export async function main() {
  const page = await pages.active();
  if (!page) throw new Error("no active tab");
  return page.title();
}`;

// The viewport that a page of the profile's browser gets, so that the
// reference and the other peer lay pages out at the same size.
const VIEWPORT_TOOL = `import { pages } from "@quillet/sandbox";
export const metadata = { name: "bench_viewport", type: "puppeteer", description: "Viewport of a new page", domainsAllowed: ["127.0.0.1"] };
export async function main() {
  const page = await pages.create();
  try { return page.viewport(); } finally { await page.close(); }
}`;

const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

export async function startPagewright({ binary, chromium }) {
  const home = freshHome({ stockClient: true, prefix: 'pagewright-pages-bench-', env: { QUILLET_CHROMIUM: chromium } });
  const transport = new CountingStdioTransport({ command: binary, args: [], env: home.env, stderr: 'ignore' });
  const client = new Client({ name: 'pages-bench', version: '1.0.0' });
  await client.connect(transport);

  async function call(name, args) {
    const before = transport.bytesReceived;
    const t0 = performance.now();
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: CALL_TIMEOUT_MS });
    const ms = performance.now() - t0;
    return { result, text: textOf(result), ms, bytes: transport.bytesReceived - before, isError: result.isError === true };
  }

  async function install(content) {
    const installed = await call('install_tool', { content });
    if (installed.isError) throw new Error(`install_tool: ${installed.text}`);
  }

  return {
    call,
    describe: (args) => call('get_page_context', args),
    async viewport() {
      await install(VIEWPORT_TOOL);
      const answer = await call('call_tool', { name: 'bench_viewport', params: {} });
      if (answer.isError) throw new Error(`bench_viewport: ${answer.text}`);
      return JSON.parse(answer.text);
    },
    async installActions() {
      await install(ACT_TOOL);
      await install(READ_TOOL);
    },
    act: (params) => call('call_tool', { name: 'bench_act', params }),
    read: () => call('call_tool', { name: 'bench_read', params: {} }),
    async stop() {
      await client.close();
      const pid = home.standInPid();
      if (pid) {
        try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
        for (let waited = 0; alive(pid) && waited < 10_000; waited += 100) await new Promise((r) => setTimeout(r, 100));
        if (alive(pid)) process.kill(pid, 'SIGKILL');
      }
      home.cleanup();
    },
  };
}
