// Writes the recording's PCM to a WAV file whose header sizes are filled in once the data ends.

import { open, type FileHandle } from 'node:fs/promises';
import { Writable, type Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';

import { BYTES_PER_FRAME, FRAMES_PER_SECOND } from './audio-stream.js';

const headerBytes = 44;
const channels = 2;
const bitsPerSample = 16;
const maxChunkSize = 0xffffffff;

/** The 44-byte header of a 16-bit stereo PCM WAV file at 16000 Hz holding `dataBytes`. */
export function wavHeader(dataBytes: number): Buffer {
  const header = Buffer.alloc(headerBytes);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(Math.min(36 + dataBytes, maxChunkSize), 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(FRAMES_PER_SECOND, 24);
  header.writeUInt32LE(FRAMES_PER_SECOND * BYTES_PER_FRAME, 28);
  header.writeUInt16LE(BYTES_PER_FRAME, 32);
  header.writeUInt16LE(bitsPerSample, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(Math.min(dataBytes, maxChunkSize), 40);
  return header;
}

/**
 * A Writable that stores the PCM it is given after a WAV header, and rewrites the header with the
 * real sizes when it finishes. `frames` tells how many frames it has written.
 */
export class WavFileWriter extends Writable {
  readonly #path: string;
  #file: FileHandle | undefined;
  #dataBytes = 0;

  constructor(path: string) {
    super();
    this.#path = path;
  }

  get frames(): number {
    return Math.floor(this.#dataBytes / BYTES_PER_FRAME);
  }

  override _construct(callback: (error?: Error | null) => void): void {
    open(this.#path, 'w')
      .then(async (file) => {
        this.#file = file;
        await file.write(wavHeader(0), 0, headerBytes, 0);
      })
      .then(() => callback(), callback);
  }

  override _write(
    chunk: Buffer,
    _encoding: BufferEncoding,
    callback: (error?: Error | null) => void,
  ): void {
    this.#file!.write(chunk, 0, chunk.length, headerBytes + this.#dataBytes).then(() => {
      this.#dataBytes += chunk.length;
      callback();
    }, callback);
  }

  override _final(callback: (error?: Error | null) => void): void {
    this.#file!.write(wavHeader(this.#dataBytes), 0, headerBytes, 0).then(
      () => callback(),
      callback,
    );
  }

  override _destroy(error: Error | null, callback: (error?: Error | null) => void): void {
    const file = this.#file;
    this.#file = undefined;
    if (!file) return callback(error);
    file.close().then(
      () => callback(error),
      (closeError: Error) => callback(error ?? closeError),
    );
  }
}

/**
 * Writes `audio` (a recording's `audio` stream) to a WAV file at `path`; resolves with the frame
 * count once the stream has ended.
 */
export async function saveWav(audio: Readable, path: string): Promise<{ frames: number }> {
  const writer = new WavFileWriter(path);
  await pipeline(audio, writer);
  return { frames: writer.frames };
}
