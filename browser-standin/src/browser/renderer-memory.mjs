// Watches the resident memory of a browser's renderers (canvas, DOM, images
// and script heaps all live there) and ends one that grows past its bound, so
// that one page cannot take the machine's memory: the pages it served crash,
// and their runs fail with the reason. Renderers are the processes of the
// browser's group that Chromium started with --type=renderer.
import fs from 'node:fs';

export const RENDERER_BOUND_BYTES = 1024 * 1024 * 1024;
const EVERY_MS = 250;

function renderersOf(group) {
  const found = [];
  let entries = [];
  try {
    entries = fs.readdirSync('/proc');
  } catch {
    return found;
  }
  for (const entry of entries) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]) !== group) continue;
      if (!fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const kib = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${entry}/status`, 'utf8'))?.[1] ?? 0);
      found.push({ pid: Number(entry), bytes: kib * 1024 });
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

// onOver({ pid, bytes }): told of each renderer ended. Returns stop().
export function watchRenderers(group, { boundBytes = RENDERER_BOUND_BYTES, onOver }) {
  const timer = setInterval(() => {
    for (const { pid, bytes } of renderersOf(group)) {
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
