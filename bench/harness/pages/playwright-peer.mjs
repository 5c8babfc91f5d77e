// Playwright MCP (npm @playwright/mcp, pinned in the harness's lock file), run
// as a black box through the SDK client: headless, on the machine's Chromium
// (it never downloads a browser), with an in-memory profile, a home and output
// folder of its own, and the viewport the other peer's pages get. Its
// browser_navigate writes the page's snapshot to a file and answers a link;
// browser_snapshot answers the snapshot itself, which is what a client reads.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { CountingStdioTransport } from './counting-transport.mjs';
import { textOf } from '../../../tests/e2e/support/result-text.mjs';

const CALL_TIMEOUT_MS = 120_000;
const require = createRequire(import.meta.url);

export async function startPlaywright({ chromium, viewport }) {
  const root = mkdtempSync(join(tmpdir(), 'playwright-pages-bench-'));
  const cli = join(dirname(require.resolve('@playwright/mcp/package.json')), 'cli.js');
  const args = [
    cli, '--executable-path', chromium, '--headless', '--isolated',
    '--viewport-size', `${viewport.width}x${viewport.height}`, '--output-dir', join(root, 'output'),
    // Chromium cannot start its sandbox as root.
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
  ];
  const env = {
    PATH: process.env.PATH, HOME: root, XDG_CONFIG_HOME: join(root, 'config'), XDG_CACHE_HOME: join(root, 'cache'),
    // Nowhere to find or put a browser of its own: the executable path above is the only one.
    PLAYWRIGHT_BROWSERS_PATH: join(root, 'browsers'), PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1',
  };
  mkdirSync(join(root, 'output'));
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
    navigate: (url) => call('browser_navigate', { url }),
    snapshot: () => call('browser_snapshot', {}),
    async stop() {
      // Closing its input ends the server, which closes its browser.
      await client.close();
      rmSync(root, { recursive: true, force: true, maxRetries: 5 });
    },
  };
}
