// Watches the resident memory of a browser's renderers (canvas, DOM, images
// and script heaps all live there) and ends one that grows past its bound, so
// that one page cannot take the machine's memory: the pages it served crash,
// and their runs fail with the reason. Renderers are the processes below the
// browser that Chromium started with --type=renderer.
import fs from 'node:fs';

export const RENDERER_BOUND_BYTES = 1024 * 1024 * 1024;
const EVERY_MS = 250;

function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// The processes below pid (Chromium's zygotes start the renderers), walked
// through the kernel's list of each thread's children: a few small reads,
// where a scan of every process on the machine would read hundreds.
function descendantsOf(pid) {
  const found = [];
  const queue = [pid];
  while (queue.length > 0 && found.length < 10_000) {
    const parent = queue.shift();
    let threads = [];
    try {
      threads = fs.readdirSync(`/proc/${parent}/task`);
    } catch {
      continue;
    }
    for (const thread of threads) {
      for (const child of read(`/proc/${parent}/task/${thread}/children`).split(' ').filter(Boolean).map(Number)) {
        found.push(child);
        queue.push(child);
      }
    }
  }
  return found;
}

// kinds: pid -> whether it is a renderer, remembered (a pid's command line does not change).
function renderersOf(browserPid, kinds) {
  const found = [];
  for (const pid of descendantsOf(browserPid)) {
    if (!kinds.has(pid)) kinds.set(pid, read(`/proc/${pid}/cmdline`).includes('--type=renderer'));
    if (!kinds.get(pid)) continue;
    const kib = Number(/VmRSS:\s+(\d+)/.exec(read(`/proc/${pid}/status`))?.[1] ?? 0);
    found.push({ pid, bytes: kib * 1024 });
  }
  if (kinds.size > 1000) kinds.clear();
  return found;
}

// onOver({ pid, bytes }): told of each renderer ended. Returns stop().
export function watchRenderers(browserPid, { boundBytes = RENDERER_BOUND_BYTES, onOver }) {
  const kinds = new Map();
  const timer = setInterval(() => {
    for (const { pid, bytes } of renderersOf(browserPid, kinds)) {
      if (bytes <= boundBytes) continue;
      try {
        process.kill(pid, 'SIGKILL');
        onOver({ pid, bytes });
      } catch {
        // Gone meanwhile.
      }
    }
  }, EVERY_MS);
  timer.unref();
  return () => clearInterval(timer);
}
