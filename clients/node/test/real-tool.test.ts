// The real tool on a private PulseAudio server of the test's own.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { diagnoseSystemAudio, probeMicrophone, probeSystemAudio } from '../src/probes.js';
import { startRecording } from '../src/recording.js';
import { saveWav } from '../src/wav.js';
import {
  channel,
  PrivatePulseServer,
  sleep,
  temporaryFolder,
  toneAmplitude,
  toolBinary,
} from './support.js';

const server = new PrivatePulseServer();
const tool = () => ({ binaryPath: toolBinary, env: server.env });

before(() => server.start());
after(() => server.stop());

test('a tone on each side lands on its own channel, and the WAV file holds it all', async () => {
  const recording = startRecording(tool());
  const path = join(temporaryFolder('vellumor-wav-'), 'tones.wav');
  const saved = saveWav(recording.audio, path);
  await recording.started;
  assert.equal(recording.backend, 'core-audio-tap');
  // One side at a time: the speech gate mutes the microphone while the system side is loud.
  await server.playTone('vellumor_speaker', 440, 1);
  await sleep(700);
  await server.playTone('vellumor_mic_feed', 1000, 1);
  await recording.stop();
  const { frames } = await saved;

  const file = readFileSync(path);
  assert.equal(file.readUInt32LE(40), frames * 4);
  assert.equal(file.readUInt32LE(4), 36 + frames * 4);
  assert.equal(file.length, 44 + frames * 4);
  const pcm = file.subarray(44);
  const [left, right] = [channel(pcm, 0), channel(pcm, 1)];
  const seconds = frames / 16000;
  // A 0.5 sine heard for 1 s of the recording shows as about 0.5 / seconds.
  const expected = 0.5 / seconds;
  assert.ok(toneAmplitude(left, 440) > expected * 0.5, `left 440 Hz ${toneAmplitude(left, 440)}`);
  assert.ok(
    toneAmplitude(right, 1000) > expected * 0.5,
    `right 1000 Hz ${toneAmplitude(right, 1000)}`,
  );
  assert.ok(toneAmplitude(left, 1000) < expected * 0.05, 'no microphone on the left');
  assert.ok(toneAmplitude(right, 440) < expected * 0.05, 'no system audio on the right');
});

test('a consumer pausing for 10 s never stalls the tool: the oldest audio is dropped', async (t) => {
  const recording = startRecording(tool());
  const overruns: number[] = [];
  recording.on('overrun', (event) => overruns.push(event.droppedChunks));
  await recording.started;

  // Arrivals, sampled every 10 ms from the package's count of frames received from the pipe.
  const arrivals: Array<[number, number]> = [];
  const sampler = setInterval(
    () => arrivals.push([performance.now(), recording.stats.framesReceived]),
    10,
  );
  let consumed = 0;
  let pause: { from: number; to: number } | undefined;
  const consumer = (async () => {
    for await (const chunk of recording.audio) {
      consumed += (chunk as Buffer).length / 4;
      if (!pause && consumed >= 16000) {
        const from = performance.now();
        await sleep(10_000);
        pause = { from, to: performance.now() };
      }
    }
  })();
  while (!pause) await sleep(100);
  await sleep(1000);
  clearInterval(sampler);
  await recording.stop();
  await consumer;

  const during = arrivals.filter(([time]) => time >= pause!.from && time <= pause!.to);
  const [firstTime, firstFrames] = during[0]!;
  const [lastTime, lastFrames] = during.at(-1)!;
  const rate = ((lastFrames - firstFrames) * 1000) / (lastTime - firstTime);
  // The longest time between two samples that saw new frames: the largest gap between chunks.
  const changes = during.filter((sample, i) => i > 0 && sample[1] !== during[i - 1]![1]);
  const longestStill = Math.max(...changes.slice(1).map(([time], i) => time - changes[i]![0]));
  const { framesReceived, framesDropped } = recording.stats;
  t.diagnostic(
    `paused ${((pause!.to - pause!.from) / 1000).toFixed(2)} s: ` +
      `${rate.toFixed(0)} frames/s arrived, longest time without a chunk ` +
      `${longestStill.toFixed(0)} ms, ${framesDropped} frames dropped in ` +
      `${overruns.length} overruns, ${framesReceived} received, ${consumed} consumed`,
  );
  assert.ok(Math.abs(rate - 16000) < 16000 * 0.03, `${rate} frames/s`);
  assert.ok(longestStill < 300, `${longestStill} ms without a chunk`);
  // About 10 s paused against the default 5 s of room: some 5 s dropped, oldest first, none lost
  // otherwise.
  assert.ok(framesDropped > 16000 * 4 && framesDropped < 16000 * 6.5, `${framesDropped} dropped`);
  assert.equal(consumed + framesDropped, framesReceived);
});

test('the probes answer from what the server offers', async () => {
  assert.deepEqual(await probeMicrophone(tool()), { granted: true });
  assert.deepEqual(await probeSystemAudio(tool()), { granted: true, backend: 'core-audio-tap' });
});

test('the diagnostic tells sound from silence', async () => {
  const silent = await diagnoseSystemAudio(tool());
  assert.equal(silent.outcome, 'inaudible');
  assert.ok(silent.outcome === 'inaudible' && silent.callbacks > 0 && silent.peak === 0);

  const playing = server.playTone('vellumor_speaker', 440, 6);
  const heard = await diagnoseSystemAudio(tool());
  await playing;
  assert.equal(heard.outcome, 'audible');
  assert.ok(
    heard.outcome === 'audible' && heard.peak > 0.4 && heard.peak < 0.6,
    JSON.stringify(heard),
  );
});

test('a recording killed from outside reports the signal', async () => {
  const recording = startRecording(tool());
  recording.audio.resume();
  await recording.started;
  process.kill(recording.pid!, 'SIGTERM');
  assert.deepEqual(await recording.exited, { status: null, signal: 'SIGTERM' });
  await assert.rejects(recording.stop(), { code: 'KILLED_BY_SIGNAL', signal: 'SIGTERM' });
});
