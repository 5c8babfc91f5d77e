// Framing on the pipe: a 4-byte big-endian length, then that many bytes of sealed text.
// The server takes frames of up to 256 MiB, and so does the application.
export const MAX_FRAME_BYTES = 256 * 1024 * 1024;

export class FrameTooLargeError extends Error {}

export function encodeFrame(sealedText) {
  const length = Buffer.byteLength(sealedText, 'latin1');
  const frame = Buffer.allocUnsafe(4 + length);
  frame.writeUInt32BE(length, 0);
  frame.write(sealedText, 4, 'latin1');
  return frame;
}

// Collects stream chunks and hands out whole frame bodies. Chunks are kept as
// they arrive and joined once per frame, so a large frame is copied only once.
// A frame above the limit is never buffered: without onOversize it ends the
// stream (FrameTooLargeError); with it, its bytes go to the sink that
// onOversize(length) returns, and { oversize: sink, length } comes out in its place.
export class FrameReader {
  #chunks = [];
  #buffered = 0;
  #bodyLength = -1;
  #limit;
  #onOversize;
  #sink;
  #sinkLeft = 0;

  constructor(limit = MAX_FRAME_BYTES, { onOversize } = {}) {
    this.#limit = limit;
    this.#onOversize = onOversize;
  }

  // Returns the frame bodies completed by this chunk; throws FrameTooLargeError.
  push(chunk) {
    this.#chunks.push(chunk);
    this.#buffered += chunk.length;
    const bodies = [];
    for (;;) {
      if (this.#sink) {
        const part = this.#take(Math.min(this.#sinkLeft, this.#buffered));
        if (part.length > 0) this.#sink.write(part);
        this.#sinkLeft -= part.length;
        if (this.#sinkLeft > 0) break;
        bodies.push({ oversize: this.#sink, length: this.#bodyLength });
        this.#sink = undefined;
        this.#bodyLength = -1;
        continue;
      }
      if (this.#bodyLength < 0) {
        if (this.#buffered < 4) break;
        this.#bodyLength = this.#take(4).readUInt32BE(0);
        if (this.#bodyLength > this.#limit) {
          if (!this.#onOversize) {
            throw new FrameTooLargeError(`frame of ${this.#bodyLength} bytes exceeds the limit of ${this.#limit}`);
          }
          this.#sink = this.#onOversize(this.#bodyLength);
          this.#sinkLeft = this.#bodyLength;
          continue;
        }
      }
      if (this.#buffered < this.#bodyLength) break;
      bodies.push(this.#take(this.#bodyLength));
      this.#bodyLength = -1;
    }
    return bodies;
  }

  #take(count) {
    const first = this.#chunks[0];
    let out;
    if (count === 0) {
      out = Buffer.alloc(0);
    } else if (first.length >= count) {
      out = first.subarray(0, count);
      if (first.length === count) this.#chunks.shift();
      else this.#chunks[0] = first.subarray(count);
    } else {
      out = Buffer.allocUnsafe(count);
      let filled = 0;
      while (filled < count) {
        const head = this.#chunks[0];
        const part = Math.min(head.length, count - filled);
        head.copy(out, filled, 0, part);
        filled += part;
        if (part === head.length) this.#chunks.shift();
        else this.#chunks[0] = head.subarray(part);
      }
    }
    this.#buffered -= count;
    return out;
  }
}
