// Makes the MCP Bundle of the Windows build, the file a desktop MCP client
// installs with one click: pagewright.exe with its licence and notices, and
// a manifest.json that tells the client how to start it. The manifest's
// version and tools are read from the server itself (the build for this
// machine, which has the same catalogue as pagewright.exe): its --version
// line, and the names and descriptions of its tools/list. The pinned packer
// (packaging/mcpb/, from its lock file) validates the manifest and packs it.
//
//   node packaging/mcpb-bundle.mjs <pagewright of this machine> <windows build folder> <output .mcpb>
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const PACKER = fileURLToPath(new URL('mcpb/node_modules/@anthropic-ai/mcpb/dist/cli/cli.js', import.meta.url));
// What the bundle carries beside the manifest, all from the Windows build.
const CARRIED = ['pagewright.exe', 'LICENSE.txt', 'NOTICES.txt'];
const TOOLS_LIST_TIMEOUT_MS = 30_000;

// The program's version, from its own --version line ("pagewright version X").
function versionOf(server) {
  const line = execFileSync(server, ['--version'], { encoding: 'utf8' }).trim();
  const version = /^pagewright version (\S+)$/.exec(line)?.[1];
  if (!version) throw new Error(`unexpected --version line: ${line}`);
  return version;
}

// The server's tools as tools/list gives them, every page of it: an MCP
// session on its standard streams, with a data folder of its own so that
// its log goes nowhere else.
async function toolsOf(server) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-mcpb-'));
  const child = spawn(server, [], {
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, USER_DATA_DIR: home },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const waiting = new Map();
  let buffered = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf('\n')) >= 0) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      waiting.get(message.id)?.(message);
      waiting.delete(message.id);
    }
  });
  // A server that ends (or is ended by the timer) fails what still waits; a
  // write it can no longer read is told that way.
  child.stdin.on('error', () => {});
  child.on('exit', (code, signal) => {
    for (const settle of waiting.values()) settle({ error: { message: `the server ended (${signal ?? `exit ${code}`})` } });
    waiting.clear();
  });
  let nextId = 1;
  const request = (method, params) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, (message) => (message.error ? reject(new Error(`${method}: ${message.error.message}`)) : resolve(message.result)));
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
  });
  const timer = setTimeout(() => child.kill(), TOOLS_LIST_TIMEOUT_MS);
  try {
    await request('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'mcpb-bundle', version: '1' } });
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' })}\n`);
    const tools = [];
    let cursor;
    do {
      const page = await request('tools/list', cursor === undefined ? {} : { cursor });
      tools.push(...page.tools.map(({ name, description }) => ({ name, description })));
      cursor = page.nextCursor;
    } while (cursor);
    return tools;
  } finally {
    // The end of standard input ends the server; the timer still bounds it.
    child.stdin.end();
    await new Promise((resolve) => (child.exitCode === null && child.signalCode === null ? child.once('exit', resolve) : resolve()));
    clearTimeout(timer);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

function manifestFor(version, tools) {
  return {
    manifest_version: '0.3',
    name: 'pagewright',
    display_name: 'pagewright',
    version,
    description: 'MCP server that drives the Quillet Browser automation application',
    long_description: 'pagewright lets the AI client write, install, list and run javascript and puppeteer tools in '
      + 'the Quillet Browser desktop application, poll and cancel long runs, and read a structured description of '
      + 'a web page. It runs no script itself: it forwards every operation, sealed, over a local pipe to the '
      + 'browser application, and starts that application when it is not running. The browser application must '
      + 'be installed (pagewright looks for quillet-browser.exe in a Quillet Browser or quillet-browser folder in '
      + '%LOCALAPPDATA%\\Programs, %ProgramFiles% or %ProgramFiles(x86)%) and started once, so that it writes its '
      + 'settings. The log is '
      + '%APPDATA%\\Quillet Browser\\Logs\\mcp.log.',
    author: { name: 'pagewright maintainers' },
    license: 'Apache-2.0',
    server: {
      type: 'binary',
      entry_point: 'pagewright.exe',
      mcp_config: {
        command: '${__dirname}/pagewright.exe',
        args: ['--profile=${user_config.profile}'],
      },
    },
    user_config: {
      profile: {
        type: 'string',
        title: 'Browser profile',
        description: 'The Quillet Browser profile whose tools and pages pagewright works with: the profile '
          + 'identifier every request to the browser application carries. Leave "default" unless you use '
          + 'several profiles.',
        default: 'default',
        required: false,
      },
    },
    tools,
    compatibility: { platforms: ['win32'] },
  };
}

// The packer's own report is shown only when it refuses.
function packer(...args) {
  const run = spawnSync(process.execPath, [PACKER, ...args], { stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8' });
  if (run.status !== 0) {
    process.stderr.write(`${run.stdout}${run.stderr}`);
    throw new Error(`mcpb ${args[0]} failed (${run.error?.message ?? `exit ${run.status}`})`);
  }
}

async function main([server, windowsBuild, output]) {
  if (!server || !windowsBuild || !output) {
    throw new Error('usage: node packaging/mcpb-bundle.mjs <pagewright> <windows build folder> <output .mcpb>');
  }
  const manifest = manifestFor(versionOf(server), await toolsOf(server));
  const stage = path.join(windowsBuild, 'mcpb');
  fs.rmSync(stage, { recursive: true, force: true });
  fs.mkdirSync(stage, { recursive: true });
  for (const file of CARRIED) fs.copyFileSync(path.join(windowsBuild, file), path.join(stage, file));
  fs.chmodSync(path.join(stage, 'pagewright.exe'), 0o755);
  fs.writeFileSync(path.join(stage, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`, { mode: 0o644 });
  fs.rmSync(output, { force: true });
  packer('validate', path.join(stage, 'manifest.json'));
  packer('pack', stage, output);
  console.log(output);
}

main(process.argv.slice(2)).catch((error) => {
  console.error(`mcpb-bundle: ${error.message}`);
  process.exit(1);
});
