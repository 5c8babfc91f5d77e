// What holds a tool process, and the command that starts one under it.
//
// The operating system's sandbox (bubblewrap) gives the process its own
// network, mount, process, IPC and host-name namespaces, with no network route
// at all, and a read-only view of only the Node.js runtime, the system's
// libraries, the stand-in's child code and the process's own run folder: no
// data folder, no home, no other run. Node's permission model, where the
// running Node.js has it, holds it as well from inside. Where the sandbox
// cannot be made, tools run only when QUILLET_ALLOW_PERMISSION_MODEL_ONLY=1
// says that the permission model alone is enough, and never with nothing.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { nodeFeatures } from '../node-features.mjs';

export const ALLOW_PERMISSION_MODEL_ONLY = 'QUILLET_ALLOW_PERMISSION_MODEL_ONLY';
const BWRAP_CANDIDATES = ['/usr/bin/bwrap', '/bin/bwrap'];

let probed;

// Whether a sandbox can be made here: bubblewrap is installed and the kernel
// lets it make its namespaces (it cannot inside some containers, or where user
// namespaces are off). Probed once.
function probeSandbox() {
  if (probed) return probed;
  const bwrap = BWRAP_CANDIDATES.find((candidate) => fs.existsSync(candidate));
  if (!bwrap) {
    probed = { bwrap: undefined, reason: 'bubblewrap is not installed (Debian package bubblewrap)' };
    return probed;
  }
  const trial = spawnSync(bwrap, ['--unshare-all', '--die-with-parent', '--ro-bind', '/', '/', '--proc', '/proc', '--dev', '/dev', 'true'],
    { stdio: ['ignore', 'ignore', 'pipe'], timeout: 10_000, encoding: 'utf8' });
  probed = trial.status === 0
    ? { bwrap, reason: undefined }
    : { bwrap: undefined, reason: `bubblewrap cannot make its namespaces here: ${(trial.stderr || trial.error?.message || `exit ${trial.status}`).trim()}` };
  return probed;
}

// Which holds a tool process gets here: { osSandbox, permissionFlag, allowed,
// summary }. allowed is false when tools must not run at all.
// features: what the running Node.js offers (node-features.mjs); sandbox: the
// probe's finding, { bwrap, reason }.
export function toolProcessHolds({ env = process.env, features = nodeFeatures, sandbox = probeSandbox() } = {}) {
  const permissionFlag = features.permissionFlag ?? undefined;
  if (sandbox.bwrap) {
    return {
      osSandbox: sandbox.bwrap,
      permissionFlag,
      allowed: true,
      summary: `tool processes run in a bubblewrap sandbox${permissionFlag ? ' under Node\'s permission model' : ' (this Node.js has no permission model)'}`,
    };
  }
  if (!permissionFlag) {
    return { osSandbox: undefined, permissionFlag, allowed: false, summary: `tools cannot run: ${sandbox.reason}, and this Node.js has no permission model` };
  }
  if (env[ALLOW_PERMISSION_MODEL_ONLY] === '1') {
    return {
      osSandbox: undefined,
      permissionFlag,
      allowed: true,
      summary: `tool processes run under Node's permission model alone (${ALLOW_PERMISSION_MODEL_ONLY}=1): ${sandbox.reason}`,
    };
  }
  return {
    osSandbox: undefined,
    permissionFlag,
    allowed: false,
    summary: `tools cannot run: ${sandbox.reason}; set ${ALLOW_PERMISSION_MODEL_ONLY}=1 to run them under Node's permission model alone`,
  };
}

// A top-level system folder, bound as it is: a link where it is a link (merged
// /usr), the folder read-only where it is one.
function systemFolder(folder) {
  let stat;
  try {
    stat = fs.lstatSync(folder);
  } catch {
    return [];
  }
  if (stat.isSymbolicLink()) return ['--symlink', fs.readlinkSync(folder), folder];
  return stat.isDirectory() ? ['--ro-bind', folder, folder] : [];
}

// The runtime's own folder when it lives outside /usr (a Node.js unpacked
// under /opt, say).
function runtimeFolder(execPath) {
  const real = fs.realpathSync(execPath);
  if (real.startsWith('/usr/')) return [];
  const prefix = path.dirname(path.dirname(real));
  return ['--ro-bind', prefix, prefix];
}

// The command and arguments that start node with nodeArgs in the sandbox,
// seeing readOnly folders (their contents may change after the start: the run
// folder gets the tool's module later). With infoFd, bwrap writes there, as
// JSON, the "child-pid" of the sandbox's first process: killing that one ends
// every process of the sandbox.
export function sandboxedCommand({ bwrap, execPath = process.execPath, nodeArgs, readOnly, infoFd }) {
  const args = [
    ...(infoFd === undefined ? [] : ['--info-fd', String(infoFd)]),
    '--unshare-all',
    '--die-with-parent',
    '--new-session',
    '--cap-drop', 'ALL',
    '--ro-bind', '/usr', '/usr',
    ...['/lib', '/lib64', '/lib32', '/bin'].flatMap(systemFolder),
    ...runtimeFolder(execPath),
    '--ro-bind-try', '/etc/localtime', '/etc/localtime',
    '--proc', '/proc',
    '--dev', '/dev',
    '--tmpfs', '/tmp',
    ...readOnly.flatMap((folder) => ['--ro-bind', folder, folder]),
    '--chdir', readOnly.at(-1),
    '--',
    execPath,
    ...nodeArgs,
  ];
  return { command: bwrap, args };
}
