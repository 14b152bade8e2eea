// Against stand-ins for the tool: one that cuts frames and ignores signals, and shell scripts that
// break the one-shot modes' protocol.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { CaptureError } from '../src/errors.js';
import { diagnoseSystemAudio, probeMicrophone } from '../src/probes.js';
import { startRecording } from '../src/recording.js';
import { sleep, standIn } from './support.js';

test('the consumer gets whole frames, in order, whatever pieces the pipe brings', async () => {
  const frames = 400;
  const recording = startRecording(standIn('tool', '--frames', String(frames)));
  const chunks: Buffer[] = [];
  recording.audio.on('data', (chunk: Buffer) => chunks.push(chunk));
  await recording.started;
  while (recording.stats.framesReceived < frames) await sleep(20);
  await recording.stop();
  await new Promise((resolve) => recording.audio.once('end', resolve));
  assert.ok(chunks.length > 1);
  for (const chunk of chunks) assert.equal(chunk.length % 4, 0);
  const pcm = Buffer.concat(chunks);
  assert.equal(pcm.length, frames * 4);
  for (let i = 0; i < frames; i++) {
    assert.deepEqual([pcm.readInt16LE(i * 4), pcm.readInt16LE(i * 4 + 2)], [i, i === 0 ? 0 : -i]);
  }
});

test('a tool ignoring SIGINT is ended with SIGTERM, then SIGKILL, and stop() says so', async () => {
  for (const [ignored, endedBy] of [
    ['SIGINT', 'SIGTERM'],
    ['SIGINT,SIGTERM', 'SIGKILL'],
  ] as const) {
    const recording = startRecording(standIn('tool', '--ignore', ignored));
    recording.audio.resume();
    await recording.started;
    const begun = Date.now();
    await assert.rejects(
      recording.stop({ timeoutMs: 300, terminateGraceMs: 300 }),
      (error: CaptureError) => {
        assert.equal(error.code, 'STOP_TIMEOUT');
        assert.equal(error.signal, endedBy);
        assert.match(
          error.message,
          new RegExp(`within 300 ms of SIGINT and was ended with ${endedBy}`),
        );
        return true;
      },
    );
    assert.ok(Date.now() - begun >= 300);
    assert.equal((await recording.exited).signal, endedBy);
  }
});

test('stop() waits for the orderly ending and resolves once; a second call shares it', async () => {
  const recording = startRecording(standIn('tool'));
  recording.audio.resume();
  await recording.started;
  const first = recording.stop();
  assert.equal(recording.stop(), first);
  await first;
  assert.deepEqual(await recording.exited, { status: 0, signal: null });
});

test('a one-shot mode whose result line and status do not go together is a protocol error', async () => {
  const shell = (script: string) => ({ binaryPath: '/bin/sh', leadingArgs: ['-c', script] });
  const granted = 'echo "PERMISSION_RESULT granted microphone" >&2';
  for (const [script, message] of [
    [`${granted}; exit 1`, /ended with status 1 after .*"granted":true/],
    ['exit 0', /ended with status 0 after no result line/],
    [`${granted}; ${granted}; exit 0`, /ended with status 0 after .*, /],
    ['echo "SYSTEM_AUDIO_DIAGNOSTIC callbacks=3 peak=0.5" >&2; exit 0', /status 0 after/],
  ] as const) {
    await assert.rejects(probeMicrophone(shell(script)), (error: CaptureError) => {
      assert.equal(error.code, 'PROTOCOL');
      assert.match(error.message, message);
      return true;
    });
  }
  const measured = 'echo "SYSTEM_AUDIO_DIAGNOSTIC callbacks=3 peak=0.5" >&2';
  await assert.rejects(diagnoseSystemAudio(shell(`${measured}; exit 1`)), { code: 'PROTOCOL' });
  assert.equal((await diagnoseSystemAudio(shell(`${measured}; exit 2`))).outcome, 'inaudible');
});
