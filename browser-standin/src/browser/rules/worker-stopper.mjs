// Stops the dedicated workers of a space on demand, whatever their scripts
// did to their own globals. Chromium cannot close a dedicated worker from
// outside (Target.closeTarget refuses it) and a worker's own close() may be
// replaced by its script. So while each new worker still waits for its
// debugger, before any of its script has run, this shim takes hold of its
// untouched close and Reflect.apply, as objects only the protocol can name;
// stop(browserContextId) later calls them in every worker of that context.
// It sits between the driver and the browser's pipe, keeps the driver's
// release of a new worker until the hold is taken, and answers its own
// commands itself; everything else passes untouched, looked at only by its
// start.
const ATTACHED = '{"method":"Target.attachedToTarget"';
const DETACHED = '{"method":"Target.detachedFromTarget"';
const RELEASE = '{"method":"Runtime.runIfWaitingForDebugger"';
// The driver numbers its commands from 1: these count down from the top of
// the range the browser accepts, and are told apart by their start.
const FIRST_OWN_ID = 2 ** 31 - 1;
const OWN_PREFIX = '{"id":21474';
const OWN_FLOOR = 2147400000;
// Taken before the worker's script runs: [close, Reflect.apply, the global].
const HOLD_EXPRESSION = '[close, Reflect.apply, globalThis]';
// Indexes of an array only the protocol reaches: no getter or prototype of
// the worker's is consulted.
const STOP_FUNCTION = 'function () { this[1](this[0], this[2], []); }';
// A worker that does not answer its stop in this time is left to its context.
const STOP_MS = 2000;

export class WorkerStopper {
  #inner;
  #nextId = FIRST_OWN_ID;
  // Own commands in flight, by id -> resolve(message).
  #answers = new Map();
  // Worker sessions -> { targetInfo, held: releases kept, hold: objectId, taking }.
  #workers = new Map();

  constructor(inner) {
    this.#inner = inner;
    inner.onmessage = (message) => this.#received(message);
    inner.onclose = () => {
      for (const resolve of this.#answers.values()) resolve(undefined);
      this.#answers.clear();
      this.onclose?.();
    };
  }

  send(message) {
    if (message.startsWith(RELEASE) && this.#workers.size > 0) {
      const worker = this.#workers.get(JSON.parse(message).sessionId);
      if (worker?.taking) {
        worker.held.push(message);
        return;
      }
    }
    this.#inner.send(message);
  }

  close() {
    this.#inner.close();
  }

  // Closes every dedicated worker of the context (nested ones included);
  // resolves once each has answered or its time is up.
  async stop(browserContextId) {
    const stopping = [];
    for (const [sessionId, worker] of this.#workers) {
      if (worker.targetInfo.browserContextId !== browserContextId || !worker.hold) continue;
      stopping.push(
        this.#command(sessionId, 'Runtime.callFunctionOn', {
          objectId: worker.hold,
          functionDeclaration: STOP_FUNCTION,
        }),
      );
    }
    await Promise.all(stopping);
    return stopping.length;
  }

  #received(message) {
    if (message.startsWith(OWN_PREFIX)) {
      const answer = JSON.parse(message);
      const resolve = answer.id >= OWN_FLOOR && this.#answers.get(answer.id);
      if (resolve) {
        this.#answers.delete(answer.id);
        resolve(answer);
        return;
      }
    } else if (message.startsWith(ATTACHED)) {
      const { params } = JSON.parse(message);
      if (params.targetInfo.type === 'worker' && params.waitingForDebugger) this.#take(params);
    } else if (message.startsWith(DETACHED) && this.#workers.size > 0) {
      this.#workers.delete(JSON.parse(message).params.sessionId);
    }
    this.onmessage?.(message);
  }

  async #take({ sessionId, targetInfo }) {
    const worker = { targetInfo, held: [], hold: undefined, taking: true };
    this.#workers.set(sessionId, worker);
    const answer = await this.#command(sessionId, 'Runtime.evaluate', {
      expression: HOLD_EXPRESSION,
      objectGroup: 'worker-stopper',
    });
    worker.hold = answer?.result?.result?.objectId;
    worker.taking = false;
    for (const held of worker.held.splice(0)) this.#inner.send(held);
  }

  #command(sessionId, method, params) {
    const id = this.#nextId--;
    if (this.#nextId < OWN_FLOOR) this.#nextId = FIRST_OWN_ID;
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.#answers.delete(id);
        resolve(undefined);
      }, STOP_MS);
      this.#answers.set(id, (answer) => {
        clearTimeout(timer);
        resolve(answer);
      });
      this.#inner.send(JSON.stringify({ id, sessionId, method, params }));
    });
  }
}
