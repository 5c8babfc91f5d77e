// Tool calls that run on after their answer: their state, their results, their
// cancellation, and the tasks.completed notification when they end.
const KEEP_FINISHED_MS = 60 * 60 * 1000;
const KEEP_FINISHED_MAX = 1000;

export class TaskRegistry {
  #tasks = new Map();
  #announce;

  // announce(task, params): sends tasks.completed for a finished task.
  constructor({ announce }) {
    this.#announce = announce;
  }

  has(taskId) {
    return this.#tasks.has(taskId);
  }

  // promise: the run's output; run: the Run to stop on cancellation.
  start({ taskId, name, run, promise, origin }) {
    const task = { taskId, name, run, origin, status: 'running', startedAt: new Date().toISOString() };
    this.#tasks.set(taskId, task);
    promise.then(
      (output) => this.#finish(task, { status: 'completed', output }),
      (err) => this.#finish(task, { status: 'failed', error: err.message }),
    );
    return task;
  }

  #finish(task, outcome) {
    if (task.status !== 'running') return;
    Object.assign(task, outcome, { finishedAt: new Date().toISOString() });
    const params = { id: task.taskId, status: task.status };
    if (task.output !== undefined) params.output = task.output;
    if (task.error !== undefined) params.error = task.error;
    this.#announce(task, params);
    this.#prune();
  }

  #prune() {
    const cutoff = Date.now() - KEEP_FINISHED_MS;
    const finished = [...this.#tasks.values()].filter((task) => task.status !== 'running');
    finished.forEach((task, index) => {
      if (Date.parse(task.finishedAt) < cutoff || finished.length - index > KEEP_FINISHED_MAX)
        this.#tasks.delete(task.taskId);
    });
  }

  result(taskId) {
    const task = this.#tasks.get(taskId);
    if (!task) return undefined;
    const answer = { taskId: task.taskId, name: task.name, status: task.status, startedAt: task.startedAt };
    if (task.finishedAt) answer.finishedAt = task.finishedAt;
    if (task.output !== undefined) answer.output = task.output;
    if (task.error !== undefined) answer.error = task.error;
    return answer;
  }

  cancel(taskId) {
    const task = this.#tasks.get(taskId);
    if (!task) return { success: false, message: `task not found: ${taskId}` };
    if (task.status !== 'running')
      return { success: false, message: `task ${taskId} has already ended (${task.status})` };
    this.#finish(task, { status: 'cancelled', error: "cancelled at the client's request" });
    task.run.stop('was cancelled');
    return { success: true, message: `task ${taskId} cancelled` };
  }
}
