// The tool's standard error, one line at a time: the fixed control lines of its protocol, and
// everything else as log text.

export type ReadyMode =
  | 'recording'
  | 'microphone-permission-probe'
  | 'system-audio-diagnostic'
  | 'system-audio-permission-probe';

/**
 * Log levels by the line's prefix; `route-change` is the notice printed when the microphone's audio
 * route changed and the engine is rebuilt; `other` is any other free-form line.
 */
export type LogLevel = 'info' | 'debug' | 'warning' | 'error' | 'route-change' | 'other';

export interface LogLine {
  level: LogLevel;
  text: string;
}

export type StderrLine =
  | { kind: 'ready'; mode: ReadyMode }
  | { kind: 'backend'; backend: string }
  | { kind: 'started' }
  | { kind: 'stopped' }
  | { kind: 'err'; description: string }
  | { kind: 'permission'; granted: boolean; subject: string; reason?: string }
  | { kind: 'diagnostic-unsupported'; backend: string }
  | { kind: 'diagnostic-error'; description: string }
  | { kind: 'diagnostic-measured'; callbacks: number; peak: number; peakText: string }
  | ({ kind: 'log' } & LogLine);

const readyModes = new Map<string, ReadyMode>([
  ['READY', 'recording'],
  ['READY microphone-permission-probe', 'microphone-permission-probe'],
  ['READY system-audio-diagnostic', 'system-audio-diagnostic'],
  ['READY system-audio-permission-probe', 'system-audio-permission-probe'],
]);

const logPrefixes: ReadonlyArray<[string, LogLevel]> = [
  ['INFO: ', 'info'],
  ['DEBUG: ', 'debug'],
  ['WARNING: ', 'warning'],
  ['ERROR: ', 'error'],
];

const routeChangeText = 'AUDIO ROUTE CHANGED';

/** The peak as the tool prints it: positional, exponent form, `nan` or `inf`. */
export function parsePeak(text: string): number {
  if (text === 'nan') return Number.NaN;
  if (text === 'inf') return Number.POSITIVE_INFINITY;
  if (!/^\d+(\.\d+)?(e[+-]\d+)?$/.test(text)) return Number.NaN;
  return Number(text);
}

function logLine(text: string): StderrLine {
  for (const [prefix, level] of logPrefixes) {
    if (text.startsWith(prefix)) return { kind: 'log', level, text };
  }
  return { kind: 'log', level: text.includes(routeChangeText) ? 'route-change' : 'other', text };
}

function permissionLine(rest: string): StderrLine | undefined {
  const match = /^(granted|denied) (\S+)(?: (.*))?$/s.exec(rest);
  if (!match) return undefined;
  const [, answer, subject, reason] = match;
  const granted = answer === 'granted';
  if (granted && reason !== undefined) return undefined;
  return reason === undefined
    ? { kind: 'permission', granted, subject: subject! }
    : { kind: 'permission', granted, subject: subject!, reason };
}

function diagnosticLine(rest: string): StderrLine | undefined {
  if (rest.startsWith('unsupported ')) {
    return { kind: 'diagnostic-unsupported', backend: rest.slice('unsupported '.length) };
  }
  if (rest.startsWith('error ')) {
    return { kind: 'diagnostic-error', description: rest.slice('error '.length) };
  }
  const match = /^callbacks=(\d+) peak=(\S+)$/.exec(rest);
  if (!match) return undefined;
  return {
    kind: 'diagnostic-measured',
    callbacks: Number(match[1]),
    peak: parsePeak(match[2]!),
    peakText: match[2]!,
  };
}

/** Classifies one line of standard error, without its line feed. */
export function parseStderrLine(text: string): StderrLine {
  const mode = readyModes.get(text);
  if (mode) return { kind: 'ready', mode };
  if (text === 'OK started stream-only') return { kind: 'started' };
  if (text === 'OK stopped') return { kind: 'stopped' };
  if (text.startsWith('BACKEND ')) return { kind: 'backend', backend: text.slice(8) };
  if (text.startsWith('ERR ')) return { kind: 'err', description: text.slice(4) };
  if (text.startsWith('PERMISSION_RESULT ')) {
    const line = permissionLine(text.slice('PERMISSION_RESULT '.length));
    if (line) return line;
  }
  if (text.startsWith('SYSTEM_AUDIO_DIAGNOSTIC ')) {
    const line = diagnosticLine(text.slice('SYSTEM_AUDIO_DIAGNOSTIC '.length));
    if (line) return line;
  }
  return logLine(text);
}
