// What holds a tool process, and the command that starts one under it.
//
// The operating system's sandbox (bubblewrap) gives the process its own
// network, mount, process, IPC and host-name namespaces, with no network route
// at all, and a read-only view of only the Node.js runtime, the system's
// libraries, the stand-in's child code and the process's own run folder: no
// data folder, no home, no other run. /proc/sys is read-only in it, its root
// and /dev too, and its /tmp is small. It holds no capabilities. Where the
// stand-in runs as root, the process runs as a user id of its own
// (SANDBOX_UID_BASE and up): a user namespace made by root maps its user to
// the host's root whatever it is told, so there bubblewrap makes the other
// namespaces without one, and setpriv (util-linux) takes the tool process to
// that user, without capabilities or any way to gain them, before Node.js
// starts. Elsewhere the sandbox has a user namespace of its own and keeps the
// stand-in's user. Resource limits (processes and threads, memory, file size,
// open files) are set on it by prlimit before bubblewrap starts. Node's permission model, where the
// running Node.js has it, holds it as well from inside. Where the sandbox
// cannot be made, tools run only when QUILLET_ALLOW_PERMISSION_MODEL_ONLY=1
// says that the permission model alone is enough, and never with nothing.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { nodeFeatures } from '../node-features.mjs';

export const ALLOW_PERMISSION_MODEL_ONLY = 'QUILLET_ALLOW_PERMISSION_MODEL_ONLY';
// For the tests: tool processes in the sandbox without Node's permission
// model, as on a Node.js that has none, so that the sandbox is tried alone.
export const WITHOUT_PERMISSION_MODEL = 'QUILLET_TEST_WITHOUT_PERMISSION_MODEL';
const BWRAP_CANDIDATES = ['/usr/bin/bwrap', '/bin/bwrap'];
const PRLIMIT_CANDIDATES = ['/usr/bin/prlimit', '/bin/prlimit'];
const SETPRIV_CANDIDATES = ['/usr/bin/setpriv', '/bin/setpriv'];

// Where the stand-in runs as root, each sandbox runs as a user id of its own
// from this range (above the ranges that systems hand to users, services and
// containers), so that the limit on processes and threads, which the kernel
// counts per user, counts that sandbox's alone.
export const SANDBOX_UID_BASE = 0x7000_0000;
const SANDBOX_UID_COUNT = 0x0100_0000;
let nextUid = (process.pid * 4099) % SANDBOX_UID_COUNT;

// The user id for the next sandbox: undefined where the stand-in does not run
// as root (the sandbox then keeps the stand-in's own user).
export function sandboxUid(runningUid = process.getuid?.()) {
  if (runningUid !== 0) return undefined;
  nextUid = (nextUid + 1) % SANDBOX_UID_COUNT;
  return SANDBOX_UID_BASE + nextUid;
}

// What one tool process may use. memoryBytes bounds each process's data
// (its heap, buffers and array buffers: RLIMIT_DATA); tasks its processes and
// threads together (RLIMIT_NPROC, counted for the sandbox's own user, so only
// where that user is the sandbox's alone); fileBytes the size of a file it
// writes; openFiles its descriptors. tmpBytes is the size of its /tmp.
export const MEMORY_BASE_MB = 256;
export function sandboxLimits(maxMemoryMB) {
  return Object.freeze({
    memoryBytes: (maxMemoryMB + MEMORY_BASE_MB) * 1024 * 1024,
    tasks: 64,
    fileBytes: 16 * 1024 * 1024,
    openFiles: 256,
    tmpBytes: 32 * 1024 * 1024,
  });
}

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
  const prlimit = PRLIMIT_CANDIDATES.find((candidate) => fs.existsSync(candidate));
  const setpriv = SETPRIV_CANDIDATES.find((candidate) => fs.existsSync(candidate));
  if (!prlimit || !setpriv) {
    probed = {
      bwrap: undefined,
      reason: `${prlimit ? 'setpriv' : 'prlimit'} is not installed (Debian package util-linux)`,
    };
    return probed;
  }
  const uid = sandboxUid();
  const trial = spawnSync(
    bwrap,
    [
      ...namespaceArguments(uid),
      '--die-with-parent',
      '--ro-bind',
      '/',
      '/',
      '--proc',
      '/proc',
      '--dev',
      '/dev',
      ...userArguments(setpriv, uid),
      'true',
    ],
    { stdio: ['ignore', 'ignore', 'pipe'], timeout: 10_000, encoding: 'utf8' },
  );
  probed =
    trial.status === 0
      ? { bwrap, prlimit, setpriv, reason: undefined }
      : {
          bwrap: undefined,
          reason: `bubblewrap cannot make its namespaces here: ${(trial.stderr || trial.error?.message || `exit ${trial.status}`).trim()}`,
        };
  return probed;
}

// Which holds a tool process gets here: { osSandbox, permissionFlag, allowed,
// summary }. allowed is false when tools must not run at all.
// features: what the running Node.js offers (node-features.mjs); sandbox: the
// probe's finding, { bwrap, reason }.
export function toolProcessHolds({ env = process.env, features = nodeFeatures, sandbox = probeSandbox() } = {}) {
  const permissionFlag = features.permissionFlag ?? undefined;
  if (sandbox.bwrap && env[WITHOUT_PERMISSION_MODEL] === '1') {
    return {
      osSandbox: sandbox.bwrap,
      prlimit: sandbox.prlimit,
      setpriv: sandbox.setpriv,
      permissionFlag: undefined,
      allowed: true,
      summary: `tool processes run in a bubblewrap sandbox without Node's permission model (${WITHOUT_PERMISSION_MODEL}=1)`,
    };
  }
  if (sandbox.bwrap) {
    return {
      osSandbox: sandbox.bwrap,
      prlimit: sandbox.prlimit,
      setpriv: sandbox.setpriv,
      permissionFlag,
      allowed: true,
      summary: `tool processes run in a bubblewrap sandbox${permissionFlag ? " under Node's permission model" : ' (this Node.js has no permission model)'}`,
    };
  }
  if (!permissionFlag) {
    return {
      osSandbox: undefined,
      permissionFlag,
      allowed: false,
      summary: `tools cannot run: ${sandbox.reason}, and this Node.js has no permission model`,
    };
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
  return [...pathDown(prefix), '--ro-bind', prefix, prefix];
}

// The namespaces of a sandbox: all of them, with a user namespace where the
// sandbox keeps the stand-in's user; all but that one where it gets a user
// of its own (uid), which setpriv gives it.
function namespaceArguments(uid) {
  if (uid === undefined) return ['--unshare-all', '--cap-drop', 'ALL'];
  return ['--unshare-pid', '--unshare-net', '--unshare-ipc', '--unshare-uts', '--unshare-cgroup-try'];
}

// What takes the sandbox's process to its own user, with no capabilities and
// no way to gain privileges.
function userArguments(setpriv, uid) {
  if (uid === undefined) return [];
  return [
    setpriv,
    `--reuid=${uid}`,
    `--regid=${uid}`,
    '--clear-groups',
    '--inh-caps=-all',
    '--bounding-set=-all',
    '--no-new-privs',
    '--',
  ];
}

// The prlimit arguments of limits (sandboxLimits()); tasks only where the
// sandbox has a user of its own (the kernel counts them per user).
function limitArguments(limits, ownUser) {
  return [
    `--data=${limits.memoryBytes}`,
    `--fsize=${limits.fileBytes}`,
    `--nofile=${limits.openFiles}`,
    '--core=0',
    ...(ownUser ? [`--nproc=${limits.tasks}`] : []),
  ];
}

// The folders above a bound folder, made in the sandbox's own root and open
// to its user (bubblewrap would give them the modes of the host's).
function pathDown(folder) {
  const above = [];
  for (let at = path.dirname(folder); at !== '/'; at = path.dirname(at)) {
    if (at !== '/tmp' && !/^\/usr(\/|$)/.test(at)) above.unshift(at);
  }
  return above.flatMap((at) => ['--perms', '0755', '--dir', at]);
}

// The command and arguments that start node with nodeArgs in the sandbox,
// seeing readOnly folders (their contents may change after the start: the run
// folder gets the tool's module later). With infoFd, bwrap writes there, as
// JSON, the "child-pid" of the sandbox's first process: killing that one ends
// every process of the sandbox. limits: sandboxLimits(); uid: the sandbox's
// own user (sandboxUid()), or undefined to keep the stand-in's; setpriv and
// prlimit: where those programs are.
export function sandboxedCommand({
  bwrap,
  prlimit,
  setpriv,
  execPath = process.execPath,
  nodeArgs,
  readOnly,
  infoFd,
  limits,
  uid,
}) {
  const sandbox = [
    ...(infoFd === undefined ? [] : ['--info-fd', String(infoFd)]),
    ...namespaceArguments(uid),
    '--die-with-parent',
    '--new-session',
    '--ro-bind',
    '/usr',
    '/usr',
    ...['/lib', '/lib64', '/lib32', '/bin'].flatMap(systemFolder),
    ...runtimeFolder(execPath),
    ...pathDown('/etc/localtime'),
    '--ro-bind-try',
    '/etc/localtime',
    '/etc/localtime',
    '--proc',
    '/proc',
    '--ro-bind',
    '/proc/sys',
    '/proc/sys',
    '--dev',
    '/dev',
    '--remount-ro',
    '/dev',
    // Open to the sandbox's user, whichever it is.
    '--perms',
    '1777',
    ...(limits ? ['--size', String(limits.tmpBytes)] : []),
    '--tmpfs',
    '/tmp',
    ...readOnly.flatMap((folder) => [...pathDown(folder), '--ro-bind', folder, folder]),
    '--remount-ro',
    '/',
    '--chdir',
    readOnly.at(-1),
    '--',
    ...userArguments(setpriv, uid),
    execPath,
    ...nodeArgs,
  ];
  if (!prlimit || !limits) return { command: bwrap, args: sandbox };
  return { command: prlimit, args: [...limitArguments(limits, uid !== undefined), '--', bwrap, ...sandbox] };
}
