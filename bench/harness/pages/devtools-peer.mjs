// Chrome DevTools MCP (npm chrome-devtools-mcp, pinned in the harness's lock
// file), run as a black box through the SDK client: headless, on the
// machine's Chromium, with a temporary profile, a home of its own, the
// viewport the other peers' pages get, and no usage statistics or field-data
// look-ups (nothing leaves the machine). Its navigate_page answers briefly;
// take_snapshot answers the page's text snapshot, which is what a client reads.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { CountingStdioTransport } from './counting-transport.mjs';
import { textOf } from '../../../tests/e2e/support/result-text.mjs';

const CALL_TIMEOUT_MS = 120_000;
const require = createRequire(import.meta.url);

export async function startDevtools({ chromium, viewport }) {
  const root = mkdtempSync(join(tmpdir(), 'devtools-pages-bench-'));
  const pkg = require.resolve('chrome-devtools-mcp/package.json');
  const cli = join(dirname(pkg), require(pkg).bin['chrome-devtools-mcp']);
  const args = [
    cli, '--executablePath', chromium, '--headless', '--isolated', '--viewport', `${viewport.width}x${viewport.height}`,
    '--no-usage-statistics', '--no-performance-crux', '--no-page-id-routing',
    // Chromium cannot start its sandbox as root.
    ...(process.getuid?.() === 0 ? ['--chromeArg=--no-sandbox'] : []),
  ];
  const env = {
    PATH: process.env.PATH, HOME: root, XDG_CONFIG_HOME: join(root, 'config'), XDG_CACHE_HOME: join(root, 'cache'),
    CHROME_DEVTOOLS_MCP_NO_USAGE_STATISTICS: '1', CI: '1',
  };
  const transport = new CountingStdioTransport({ command: process.execPath, args, env, cwd: root, stderr: 'ignore' });
  const client = new Client({ name: 'pages-bench', version: '1.0.0' });
  await client.connect(transport);

  async function call(name, params) {
    const before = transport.bytesReceived;
    const t0 = performance.now();
    const result = await client.callTool({ name, arguments: params }, undefined, { timeout: CALL_TIMEOUT_MS });
    const ms = performance.now() - t0;
    if (result.isError) throw new Error(`${name}: ${textOf(result)}`);
    return { text: textOf(result), ms, bytes: transport.bytesReceived - before };
  }

  return {
    tools: async () => (await client.listTools()).tools.map((tool) => tool.name),
    navigate: (url) => call('navigate_page', { type: 'url', url }),
    snapshot: () => call('take_snapshot', {}),
    async stop() {
      await client.close();
      rmSync(root, { recursive: true, force: true, maxRetries: 5 });
    },
  };
}
