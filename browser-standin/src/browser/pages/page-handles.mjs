// The element handles that one run keeps, across all its pages. Past the run's
// bound the oldest is disposed; using it then says why.
import { MAX_HANDLES_PER_RUN } from './page-limits.mjs';
import { PageOperationError } from './page-error.mjs';

export class HandleTable {
  // Oldest first, keyed "<pageId>:<handleId>".
  #order = new Map();
  #dropped = 0;

  constructor({ log, label }) {
    this.log = log;
    this.label = label;
  }

  // The tool's reference to a handle of the page's entry, or null for none.
  keep(entry, handle) {
    if (!handle) return null;
    const handleId = String(entry.nextHandle++);
    entry.handles.set(handleId, handle);
    this.#order.set(`${entry.pageId}:${handleId}`, { entry, handleId });
    if (this.#order.size > MAX_HANDLES_PER_RUN) {
      const [key, oldest] = this.#order.entries().next().value;
      this.#order.delete(key);
      oldest.entry.handles
        .get(oldest.handleId)
        ?.dispose()
        .catch(() => {});
      oldest.entry.handles.delete(oldest.handleId);
      // A page's handles are numbered in order, so the oldest go first.
      oldest.entry.droppedThrough = Math.max(oldest.entry.droppedThrough, Number(oldest.handleId));
      if (this.#dropped++ === 0)
        this.log.info(`[Browser] ${this.label}: over ${MAX_HANDLES_PER_RUN} element handles, the oldest are dropped`);
    }
    return { handleId };
  }

  // The handle that the tool's reference names; a dropped or disposed one fails.
  get(entry, handleId) {
    const handle = entry.handles.get(String(handleId));
    if (handle) return handle;
    if (Number(handleId) <= entry.droppedThrough) {
      throw new PageOperationError(
        `the element handle was disposed or dropped: a run keeps at most ${MAX_HANDLES_PER_RUN} element handles`,
      );
    }
    throw new PageOperationError('the element handle has been disposed');
  }

  forget(entry, handleId) {
    entry.handles.delete(handleId);
    this.#order.delete(`${entry.pageId}:${handleId}`);
  }

  // Every handle of a page that closes.
  forgetPage(entry) {
    for (const handleId of entry.handles.keys()) this.#order.delete(`${entry.pageId}:${handleId}`);
  }
}
