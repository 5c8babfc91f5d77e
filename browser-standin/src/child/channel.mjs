// The tool process's private line to the application. It is captured when the
// process starts, before any tool code loads, and tool code never sees it: tools
// get a reduced process object without send or channel, and the module hooks
// refuse to load this file for them. The application still treats every message
// from a tool process as untrusted; this only keeps tools from speaking as the
// stand-in's own child code.
import process from 'node:process';

const rawSend = process.send.bind(process);
const pending = new Map();
const eventHandlers = [];
let nextRequestId = 1;

process.on('message', (message) => {
  if (message === null || typeof message !== 'object') return;
  if (message.kind === 'reply') {
    const waiter = pending.get(message.requestId);
    if (!waiter) return;
    pending.delete(message.requestId);
    if (message.error === undefined) waiter.resolve(message.result);
    else waiter.reject(new Error(message.error));
    return;
  }
  for (const handler of eventHandlers) handler(message);
});
// Without the application there is nobody to answer to.
process.on('disconnect', () => process.exit(1));

export const channel = Object.freeze({
  // Sends one message; callback runs once it has been handed to the pipe.
  send(message, callback) {
    rawSend(message, callback);
  },
  // Asks the application and resolves with its answer; payload must be JSON.
  request(kind, payload) {
    const requestId = nextRequestId++;
    return new Promise((resolve, reject) => {
      pending.set(requestId, { resolve, reject });
      rawSend({ kind: 'request', request: kind, requestId, payload });
    });
  },
  // handler(message) for every message of the application that is not an answer.
  onEvent(handler) {
    eventHandlers.push(handler);
  },
});
