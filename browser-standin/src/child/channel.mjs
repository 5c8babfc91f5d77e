// The tool process's private line to the application: the socket on
// CHANNEL_FD, framed as process-protocol.mjs declares. It is opened when the
// process starts, before any tool code loads, and tool code never sees it:
// tools get a reduced process object, and the module hooks refuse to load this
// file for them. The functions it calls are taken now, so that what a tool
// later puts on a prototype is not what sends or reads a message. The
// application still treats every message from a tool process as untrusted;
// this only keeps tools from speaking as the stand-in's own child code.
import net from 'node:net';
import process from 'node:process';
import { CHANNEL_FD, FrameReader, KIND, MAX_MESSAGE_BYTES, encodeFrame } from './process-protocol.mjs';

const socket = new net.Socket({ fd: CHANNEL_FD, readable: true, writable: true });
const write = socket.write;
const apply = Reflect.apply;
const exit = process.exit.bind(process);
const pending = new Map();
const eventHandlers = [];
let nextRequestId = 1;

function receive(message) {
  if (message === null || typeof message !== 'object') return;
  if (message.kind === KIND.reply) {
    const waiter = pending.get(message.requestId);
    if (!waiter) return;
    pending.delete(message.requestId);
    if (message.error === undefined) waiter.resolve(message.result);
    else waiter.reject(new Error(message.error));
    return;
  }
  for (const handler of eventHandlers) handler(message);
}

const reader = new FrameReader({ onMessage: receive, onRefused: () => exit(1) });
socket.on('data', (chunk) => reader.push(chunk));
// Without the application there is nobody to answer to.
socket.on('end', () => exit(1));
socket.on('error', () => exit(1));

function send(message, callback) {
  apply(write, socket, [encodeFrame(message), callback]);
}

export const channel = Object.freeze({
  // Sends one message; callback runs once it has been handed to the socket.
  send,
  // Asks the application and resolves with its answer; payload must be JSON.
  // A request the application would refuse unread (and end the process for)
  // fails here instead, so that the tool can go on.
  request(kind, payload) {
    const requestId = nextRequestId++;
    return new Promise((resolve, reject) => {
      const frame = encodeFrame({ kind: KIND.request, request: kind, requestId, payload });
      if (frame.length - 4 > MAX_MESSAGE_BYTES) {
        reject(
          new Error(
            `this ${kind} request is too large: ${frame.length - 4} bytes of JSON, the limit is ${MAX_MESSAGE_BYTES}`,
          ),
        );
        return;
      }
      pending.set(requestId, { resolve, reject });
      apply(write, socket, [frame]);
    });
  },
  // handler(message) for every message of the application that is not an answer.
  onEvent(handler) {
    eventHandlers.push(handler);
  },
  // Ends the process once its last message is on its way.
  exit,
});
