// The PCM the tool writes, as a stream of whole frames with a bounded backlog.

import { Readable } from 'node:stream';

/** Bytes of one frame: two channels of signed 16-bit samples. */
export const BYTES_PER_FRAME = 4;
export const FRAMES_PER_SECOND = 16000;

export interface OverrunEvent {
  /** Chunks dropped just now, oldest first. */
  droppedChunks: number;
  /** Frames those chunks held. */
  droppedFrames: number;
  /** Frames dropped since the recording began. */
  totalDroppedFrames: number;
}

/** Keeps the bytes of a frame cut by the pipe until the rest of it arrives. */
export class FrameAligner {
  #carry: Buffer = Buffer.alloc(0);

  /** The whole frames completed by `bytes`, or undefined when none is complete yet. */
  push(bytes: Buffer): Buffer | undefined {
    const joined = this.#carry.length ? Buffer.concat([this.#carry, bytes]) : bytes;
    const whole = joined.length - (joined.length % BYTES_PER_FRAME);
    this.#carry = Buffer.from(joined.subarray(whole));
    return whole ? joined.subarray(0, whole) : undefined;
  }

  /** Bytes of an incomplete last frame. */
  get pending(): number {
    return this.#carry.length;
  }
}

/**
 * An object-mode Readable whose chunks are Buffers of whole frames. Chunks wait in a queue of at
 * most `maxBytes` while the consumer is not reading; past that the oldest are dropped and reported
 * through `onOverrun`, so the producer is never held back.
 */
export class AudioStream extends Readable {
  readonly #maxBytes: number;
  readonly #onOverrun: (event: OverrunEvent) => void;
  #queue: Buffer[] = [];
  #queuedBytes = 0;
  #wanted = false;
  #ending = false;
  #ended = false;
  #totalDroppedFrames = 0;

  constructor(maxBytes: number, onOverrun: (event: OverrunEvent) => void) {
    super({ objectMode: true, highWaterMark: 1 });
    this.#maxBytes = maxBytes;
    this.#onOverrun = onOverrun;
  }

  override _read(): void {
    this.#wanted = true;
    this.#flush();
  }

  /** Adds a chunk of whole frames; once the consumer has destroyed the stream, drops it. */
  add(chunk: Buffer): void {
    if (this.#ending || this.destroyed) return;
    this.#queue.push(chunk);
    this.#queuedBytes += chunk.length;
    this.#dropOldest();
    this.#flush();
  }

  /** No more chunks will come; the stream ends once the queue is read. */
  finish(): void {
    this.#ending = true;
    this.#flush();
  }

  get totalDroppedFrames(): number {
    return this.#totalDroppedFrames;
  }

  #dropOldest(): void {
    let droppedChunks = 0;
    let droppedBytes = 0;
    while (this.#queuedBytes > this.#maxBytes && this.#queue.length > 1) {
      const oldest = this.#queue.shift()!;
      this.#queuedBytes -= oldest.length;
      droppedBytes += oldest.length;
      droppedChunks += 1;
    }
    if (!droppedChunks) return;
    const droppedFrames = droppedBytes / BYTES_PER_FRAME;
    this.#totalDroppedFrames += droppedFrames;
    this.#onOverrun({ droppedChunks, droppedFrames, totalDroppedFrames: this.#totalDroppedFrames });
  }

  #flush(): void {
    while (this.#wanted && this.#queue.length) {
      const chunk = this.#queue.shift()!;
      this.#queuedBytes -= chunk.length;
      this.#wanted = this.push(chunk);
    }
    if (this.#ending && !this.#queue.length && !this.#ended) {
      this.#ended = true;
      this.push(null);
    }
  }
}
