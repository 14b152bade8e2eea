// What only the simulated platform can make the tool do, through the package's API.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { CaptureError } from '../src/errors.js';
import { diagnoseSystemAudio, probeMicrophone, probeSystemAudio } from '../src/probes.js';
import { startRecording } from '../src/recording.js';
import { collect, simulated } from './support.js';

const tapFails = '--hal-status';
const tapFailure = 'createProcessTap:-50';
const tapFailureText = 'Could not create Core Audio process tap (OSStatus -50)';

test("a failed start rejects with the ERR line's description and status 1", async () => {
  for (const [scenario, description] of [
    [['--mic-permission', 'denied'], 'Mic Access Denied'],
    [[tapFails, tapFailure], tapFailureText],
  ] as const) {
    const recording = startRecording(simulated(...scenario));
    await assert.rejects(recording.started, (error: CaptureError) => {
      assert.equal(error.code, 'START_FAILED');
      assert.equal(error.description, description);
      assert.equal(error.exitStatus, 1);
      return true;
    });
    await assert.rejects(recording.stop(), { code: 'START_FAILED' });
  }
});

test('an older system records through ScreenCaptureKit and says so', async () => {
  const recording = startRecording(simulated('--os-version', '14.1', '--sigint-at', '2'));
  const events: string[] = [];
  for (const name of ['ready', 'started', 'stopped'] as const)
    recording.on(name, () => events.push(name));
  recording.on('backend', (backend) => events.push(`backend ${backend}`));
  const audio = collect(recording.audio);
  await recording.started;
  assert.equal(recording.backend, 'screen-capture-kit');
  assert.deepEqual((await recording.exited).status, 0);
  assert.deepEqual(events, ['ready', 'backend screen-capture-kit', 'started', 'stopped']);
  // Two seconds of virtual recording at 16000 frames/s, whole frames only.
  const pcm = await audio;
  assert.equal(pcm.length % 4, 0);
  assert.ok(Math.abs(pcm.length / 4 - 32000) <= 320, `${pcm.length / 4} frames`);
});

test('the route-change notice arrives as a log line of its own level', async () => {
  const recording = startRecording(simulated('--mic-route-change', '0.5', '--sigint-at', '1'));
  const levels = new Set<string>();
  recording.on('log', (line) => levels.add(line.level));
  recording.audio.resume();
  await recording.exited;
  assert.ok(levels.has('route-change'));
  assert.ok(levels.has('info'));
});

test('SIGINT while the start waits for the microphone permission stops it unstarted', async () => {
  const recording = startRecording(simulated('--mic-permission-delay', '5', '--sigint-at', '1'));
  let started = false;
  recording.on('started', () => (started = true));
  await assert.rejects(recording.started, { code: 'STOPPED_BEFORE_START', exitStatus: 0 });
  await recording.stop();
  assert.equal(started, false);
});

test('death by SIGPIPE is reported as a signal, not as a status', async () => {
  const recording = startRecording(simulated('--stdout-closed-at', '1'));
  recording.audio.resume();
  await recording.started;
  assert.deepEqual(await recording.exited, { status: null, signal: 'SIGPIPE' });
  await assert.rejects(recording.stop(), { code: 'KILLED_BY_SIGNAL', signal: 'SIGPIPE' });
});

test('the probes and the diagnostic report what the simulated platform answers', async () => {
  assert.deepEqual(await probeMicrophone(simulated('--mic-permission', 'denied')), {
    granted: false,
  });
  assert.deepEqual(await probeSystemAudio(simulated('--os-version', '14.1')), {
    granted: true,
    backend: 'screen-capture-kit',
  });
  assert.deepEqual(await probeSystemAudio(simulated(tapFails, tapFailure)), {
    granted: false,
    backend: 'core-audio-tap',
    reason: tapFailureText,
  });
  assert.deepEqual(await diagnoseSystemAudio(simulated('--os-version', '14.1')), {
    outcome: 'unsupported',
    backend: 'screen-capture-kit',
  });
  assert.deepEqual(await diagnoseSystemAudio(simulated(tapFails, tapFailure)), {
    outcome: 'error',
    description: tapFailureText,
  });
  const heard = await diagnoseSystemAudio(simulated('--tap-signal', 'tone:440:0.5'));
  assert.equal(heard.outcome, 'audible');
  assert.ok(heard.outcome === 'audible' && Math.abs(heard.peak - 0.5) < 0.01);
});

test('SIGINT during a probe ends it by the signal, without a result', async () => {
  await assert.rejects(
    probeMicrophone(simulated('--mic-permission-delay', '5', '--sigint-at', '1')),
    {
      code: 'KILLED_BY_SIGNAL',
      signal: 'SIGINT',
    },
  );
});

test('echoCancellation passes --echo-cancel: the start announces the canceller', async () => {
  for (const echoCancellation of [true, false]) {
    const recording = startRecording({ ...simulated('--sigint-at', '1'), echoCancellation });
    const infos: string[] = [];
    recording.on('log', (line) => {
      if (line.level === 'info') infos.push(line.text);
    });
    recording.audio.resume();
    assert.equal((await recording.exited).status, 0);
    assert.equal(
      infos.some((text) => text.includes('Echo cancellation on')),
      echoCancellation,
    );
  }
});
