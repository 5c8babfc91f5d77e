// The pipe endpoint: a Unix domain socket that only this user may open. A second
// instance finds the first one listening and leaves; a stale socket file is replaced.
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

async function clearStaleSocket(path) {
  let info;
  try {
    info = fs.lstatSync(path);
  } catch (err) {
    if (err.code === 'ENOENT') return;
    throw err;
  }
  if (!info.isSocket()) throw new Error(`${path} exists and is not a socket`);
  if (await someoneListens(path)) throw new AlreadyRunningError(`another instance listens on ${path}`);
  fs.unlinkSync(path);
}

export async function listen(path, onSocket) {
  await clearStaleSocket(path);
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
