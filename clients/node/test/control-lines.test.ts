import assert from 'node:assert/strict';
import { test } from 'node:test';

import { parseStderrLine, type StderrLine } from '../src/control-lines.js';

test('each line of standard error is classified by its exact text', () => {
  const cases: Array<[string, StderrLine]> = [
    ['READY', { kind: 'ready', mode: 'recording' }],
    ['READY system-audio-diagnostic', { kind: 'ready', mode: 'system-audio-diagnostic' }],
    ['BACKEND screen-capture-kit', { kind: 'backend', backend: 'screen-capture-kit' }],
    ['OK started stream-only', { kind: 'started' }],
    ['OK stopped', { kind: 'stopped' }],
    ['ERR Mic Access Denied', { kind: 'err', description: 'Mic Access Denied' }],
    [
      'PERMISSION_RESULT granted microphone',
      { kind: 'permission', granted: true, subject: 'microphone' },
    ],
    [
      'PERMISSION_RESULT denied core-audio-tap Could not start (OSStatus -1)',
      {
        kind: 'permission',
        granted: false,
        subject: 'core-audio-tap',
        reason: 'Could not start (OSStatus -1)',
      },
    ],
    [
      'SYSTEM_AUDIO_DIAGNOSTIC unsupported screen-capture-kit',
      { kind: 'diagnostic-unsupported', backend: 'screen-capture-kit' },
    ],
    ['SYSTEM_AUDIO_DIAGNOSTIC error No tap', { kind: 'diagnostic-error', description: 'No tap' }],
    [
      'SYSTEM_AUDIO_DIAGNOSTIC callbacks=12 peak=0.25',
      { kind: 'diagnostic-measured', callbacks: 12, peak: 0.25, peakText: '0.25' },
    ],
    [
      'SYSTEM_AUDIO_DIAGNOSTIC callbacks=3 peak=3.5e-06',
      { kind: 'diagnostic-measured', callbacks: 3, peak: 3.5e-6, peakText: '3.5e-06' },
    ],
    ['INFO: Mic Input Format', { kind: 'log', level: 'info', text: 'INFO: Mic Input Format' }],
    ['DEBUG: tick', { kind: 'log', level: 'debug', text: 'DEBUG: tick' }],
    ['WARNING: late', { kind: 'log', level: 'warning', text: 'WARNING: late' }],
    ['ERROR: lost', { kind: 'log', level: 'error', text: 'ERROR: lost' }],
    [
      '\u26a0\ufe0f  AUDIO ROUTE CHANGED - Recreating audio engine...',
      {
        kind: 'log',
        level: 'route-change',
        text: '\u26a0\ufe0f  AUDIO ROUTE CHANGED - Recreating audio engine...',
      },
    ],
    // Near misses are logs, never control lines.
    ['READY now', { kind: 'log', level: 'other', text: 'READY now' }],
    ['OK stopped ', { kind: 'log', level: 'other', text: 'OK stopped ' }],
    ['constructor', { kind: 'log', level: 'other', text: 'constructor' }],
    [
      'PERMISSION_RESULT granted microphone extra',
      { kind: 'log', level: 'other', text: 'PERMISSION_RESULT granted microphone extra' },
    ],
    [
      'SYSTEM_AUDIO_DIAGNOSTIC callbacks=x peak=1.0',
      { kind: 'log', level: 'other', text: 'SYSTEM_AUDIO_DIAGNOSTIC callbacks=x peak=1.0' },
    ],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseStderrLine(text), expected, text);
});

test('the peak keeps its special values', () => {
  const peakOf = (text: string) => {
    const line = parseStderrLine(`SYSTEM_AUDIO_DIAGNOSTIC callbacks=1 peak=${text}`);
    assert.equal(line.kind, 'diagnostic-measured');
    return line.kind === 'diagnostic-measured' ? line.peak : undefined;
  };
  assert.ok(Number.isNaN(peakOf('nan')));
  assert.equal(peakOf('inf'), Number.POSITIVE_INFINITY);
  assert.equal(peakOf('0.0'), 0);
  assert.equal(peakOf('1e-05'), 1e-5);
});
