import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Readable } from 'node:stream';
import { test } from 'node:test';

import { AudioStream, FrameAligner } from '../src/audio-stream.js';
import { saveWav } from '../src/wav.js';
import { temporaryFolder } from './support.js';

const bytes = (count: number, first = 0) =>
  Buffer.from(Array.from({ length: count }, (_, i) => (first + i) % 256));

test('frames cut by the pipe are joined before they are handed on', () => {
  const aligner = new FrameAligner();
  const out: Buffer[] = [];
  let sent = 0;
  for (const size of [3, 1, 6, 2, 4, 7, 1]) {
    const piece = aligner.push(bytes(size, sent));
    sent += size;
    if (piece) out.push(piece);
  }
  for (const piece of out) assert.equal(piece.length % 4, 0);
  assert.deepEqual(Buffer.concat(out), bytes(24));
  assert.equal(aligner.pending, 0);
});

test('a consumer that does not read loses the oldest chunks, never the newest', async () => {
  const overruns: number[] = [];
  const stream = new AudioStream(16, (event) => overruns.push(event.droppedChunks));
  for (let i = 0; i < 6; i++) stream.add(Buffer.alloc(8, i));
  stream.finish();
  const received: Buffer[] = [];
  for await (const chunk of stream) received.push(chunk as Buffer);
  // highWaterMark 1: one chunk may already sit in the stream's own buffer when reading begins.
  const kept = received.map((chunk) => chunk[0]);
  assert.deepEqual(kept.slice(-2), [4, 5]);
  assert.equal(stream.totalDroppedFrames, (6 - received.length) * 2);
  assert.equal(
    overruns.reduce((a, b) => a + b, 0),
    6 - received.length,
  );
});

test('the WAV file carries the sizes of what was written', async () => {
  const path = join(temporaryFolder('vellumor-wav-'), 'out.wav');
  const pcm = bytes(4 * 1000);
  const { frames } = await saveWav(Readable.from([pcm.subarray(0, 400), pcm.subarray(400)]), path);
  const file = readFileSync(path);
  assert.equal(frames, 1000);
  assert.equal(file.length, 44 + 4000);
  assert.equal(file.toString('ascii', 0, 4), 'RIFF');
  assert.equal(file.readUInt32LE(4), 36 + 4000);
  assert.equal(file.toString('ascii', 8, 16), 'WAVEfmt ');
  assert.deepEqual(
    [
      file.readUInt16LE(20),
      file.readUInt16LE(22),
      file.readUInt32LE(24),
      file.readUInt32LE(28),
      file.readUInt16LE(32),
      file.readUInt16LE(34),
    ],
    [1, 2, 16000, 64000, 4, 16],
  );
  assert.equal(file.toString('ascii', 36, 40), 'data');
  assert.equal(file.readUInt32LE(40), 4000);
  assert.deepEqual(file.subarray(44), pcm);
});
