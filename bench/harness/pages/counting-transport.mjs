// The SDK's stdio client transport, counting the bytes that the server writes
// to its standard output: what the client receives, escapes included, before
// any parsing. Calls are made one at a time, so the difference across a call
// is that call's answer (and whatever notification came with it).
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export class CountingStdioTransport extends StdioClientTransport {
  bytesReceived = 0;

  async start() {
    await super.start();
    // The SDK keeps its child process in this field; a second listener on its
    // output sees the same chunks as the SDK's own reader.
    this._process.stdout.on('data', (chunk) => { this.bytesReceived += chunk.length; });
  }
}
