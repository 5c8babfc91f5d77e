// The pipe endpoint: a Unix domain socket that only this user may open. A second
// instance finds the first one listening and leaves; a stale socket file is replaced.
// A socket file of another user is never taken for this user's instance: the
// server would hand that user every request; it is replaced where the system
// allows, and refused otherwise.
import fs from 'node:fs';
import net from 'node:net';

export class AlreadyRunningError extends Error {}

function someoneListens(path) {
  return new Promise((resolve) => {
    const probe = net.connect(path);
    probe.once('connect', () => {
      probe.destroy();
      resolve(true);
    });
    probe.once('error', () => resolve(false));
  });
}

async function clearStaleSocket(path, log) {
  let info;
  try {
    info = fs.lstatSync(path);
  } catch (err) {
    if (err.code === 'ENOENT') return;
    throw err;
  }
  if (!info.isSocket()) throw new Error(`${path} exists and is not a socket`);
  if (info.uid !== process.getuid()) {
    log?.info(`[Main] ${path} belongs to user ${info.uid}, not to this user (${process.getuid()}); replacing it`);
    try {
      fs.unlinkSync(path);
    } catch (err) {
      throw new Error(`${path} belongs to user ${info.uid} and cannot be replaced: ${err.message}`);
    }
    return;
  }
  if (await someoneListens(path)) throw new AlreadyRunningError(`another instance listens on ${path}`);
  fs.unlinkSync(path);
}

export async function listen(path, onSocket, log) {
  await clearStaleSocket(path, log);
  const server = net.createServer(onSocket);
  const previousMask = process.umask(0o077);
  try {
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(path, () => {
        server.off('error', reject);
        resolve();
      });
    });
  } finally {
    process.umask(previousMask);
  }
  return server;
}
