// Watches each sandbox as a whole: the processes and threads of its process
// namespace, and their resident memory, summed. The limits set on a sandbox
// hold each of its processes (memory), or its user (processes and threads),
// and that user is the sandbox's alone only where the stand-in runs as root;
// this watch holds the sandbox itself wherever it runs, a few times a second.
import fs from 'node:fs';

const INTERVAL_MS = 200;

function namespaceOf(procRoot, pid) {
  try {
    return fs.readlinkSync(`${procRoot}/${pid}/ns/pid`);
  } catch {
    return undefined;
  }
}

// The tasks and resident bytes of every process in each namespace of
// namespaces (a Map of namespace -> { tasks, residentBytes }, filled in).
function measure(procRoot, namespaces) {
  for (const entry of fs.readdirSync(procRoot)) {
    if (!/^\d+$/.test(entry)) continue;
    const counts = namespaces.get(namespaceOf(procRoot, entry));
    if (!counts) continue;
    let status;
    try {
      status = fs.readFileSync(`${procRoot}/${entry}/status`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    counts.tasks += Number(/^Threads:\s*(\d+)/m.exec(status)?.[1] ?? 1);
    counts.residentBytes += Number(/^VmRSS:\s*(\d+)\s*kB/m.exec(status)?.[1] ?? 0) * 1024;
  }
}

export class SandboxWatch {
  #watched = new Map();
  #timer;
  #procRoot;
  #intervalMs;

  constructor({ procRoot = '/proc', intervalMs = INTERVAL_MS } = {}) {
    this.#procRoot = procRoot;
    this.#intervalMs = intervalMs;
  }

  // Watches the sandbox whose first process is pid, against limits
  // ({ tasks, memoryBytes }). onOver(what) is called once, with a text naming
  // the limit passed and how far. Returns a function that ends the watch.
  watch(pid, limits, onOver) {
    const namespace = namespaceOf(this.#procRoot, pid);
    if (namespace === undefined) return () => {};
    const entry = { limits, onOver };
    this.#watched.set(namespace, entry);
    this.#schedule();
    return () => {
      if (this.#watched.get(namespace) === entry) this.#watched.delete(namespace);
    };
  }

  #schedule() {
    if (this.#timer || this.#watched.size === 0) return;
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      this.#check();
      this.#schedule();
    }, this.#intervalMs);
    this.#timer.unref();
  }

  #check() {
    const counts = new Map([...this.#watched.keys()].map((namespace) => [namespace, { tasks: 0, residentBytes: 0 }]));
    measure(this.#procRoot, counts);
    for (const [namespace, { tasks, residentBytes }] of counts) {
      const { limits, onOver } = this.#watched.get(namespace);
      let over;
      if (tasks > limits.tasks)
        over = `the process and thread limit of a tool process (${limits.tasks}): it had ${tasks}`;
      else if (residentBytes > limits.memoryBytes) {
        over = `the memory limit of a tool process (${limits.memoryBytes / 1024 / 1024} MB): it held ${Math.round(residentBytes / 1024 / 1024)} MB`;
      }
      if (over === undefined) continue;
      this.#watched.delete(namespace);
      onOver(over);
    }
  }
}

// The watch every tool process of this application is under.
export const sandboxWatch = new SandboxWatch();
