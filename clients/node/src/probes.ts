// The three one-shot modes: each runs the tool once with its flag, reads its result line and
// checks that the exit status is the one the protocol pairs with that line.

import type { LogLine, StderrLine } from './control-lines.js';
import { ToolProcess, unexpectedEnding, type ToolExit, type ToolOptions } from './tool-process.js';

export interface OneShotOptions extends ToolOptions {
  /** Receives the log lines the tool prints on its way. */
  onLog?: (line: LogLine) => void;
}

export interface MicrophoneProbeResult {
  granted: boolean;
}

export interface SystemAudioProbeResult {
  granted: boolean;
  /** The backend recording would use: "core-audio-tap" or "screen-capture-kit". */
  backend: string;
  /** The tool's description of why capture could not start, when denied. */
  reason?: string;
}

export type SystemAudioDiagnosis =
  | { outcome: 'audible' | 'inaudible'; callbacks: number; peak: number; peakText: string }
  | { outcome: 'unsupported'; backend: string }
  | { outcome: 'error'; description: string };

// Turns the result line and the exit status into the answer, or undefined when they do not match.
type Interpret<Result> = (line: StderrLine, exit: ToolExit) => Result | undefined;

async function runOneShot<Result>(
  flag: string,
  options: OneShotOptions,
  interpret: Interpret<Result>,
): Promise<Result> {
  const results: StderrLine[] = [];
  const tool = new ToolProcess([flag], options, {
    onLine: (line) => {
      if (line.kind === 'log') options.onLog?.({ level: line.level, text: line.text });
      else if (line.kind !== 'ready') results.push(line);
    },
  });
  const exit = await tool.exited;
  const [line] = results;
  const ended = exit.status !== null && !exit.spawnError;
  const result = ended && results.length === 1 && line ? interpret(line, exit) : undefined;
  if (result !== undefined) return result;
  const seen = results.length ? results.map((r) => JSON.stringify(r)).join(', ') : 'no result line';
  throw unexpectedEnding(exit, flag, ` after ${seen}`);
}

/** Asks whether the tool may use the microphone ("--probe-microphone"). */
export function probeMicrophone(options: OneShotOptions = {}): Promise<MicrophoneProbeResult> {
  return runOneShot('--probe-microphone', options, (line, exit) => {
    if (line.kind !== 'permission' || line.subject !== 'microphone' || line.reason !== undefined)
      return undefined;
    return exit.status === (line.granted ? 0 : 1) ? { granted: line.granted } : undefined;
  });
}

/** Asks whether system audio can be captured with the backend recording would use. */
export function probeSystemAudio(options: OneShotOptions = {}): Promise<SystemAudioProbeResult> {
  return runOneShot('--probe-system-audio', options, (line, exit) => {
    if (line.kind !== 'permission' || line.subject === 'microphone') return undefined;
    if (exit.status !== (line.granted ? 0 : 1)) return undefined;
    if (line.granted) return { granted: true, backend: line.subject };
    return line.reason === undefined
      ? undefined
      : { granted: false, backend: line.subject, reason: line.reason };
  });
}

/** Listens to system audio for five seconds ("--diagnose-system-audio") and reports what came. */
export function diagnoseSystemAudio(options: OneShotOptions = {}): Promise<SystemAudioDiagnosis> {
  return runOneShot<SystemAudioDiagnosis>('--diagnose-system-audio', options, (line, exit) => {
    switch (line.kind) {
      case 'diagnostic-unsupported':
        return exit.status === 0 ? { outcome: 'unsupported', backend: line.backend } : undefined;
      case 'diagnostic-error':
        return exit.status === 1 ? { outcome: 'error', description: line.description } : undefined;
      case 'diagnostic-measured': {
        const outcome = exit.status === 0 ? 'audible' : exit.status === 2 ? 'inaudible' : undefined;
        if (!outcome) return undefined;
        return { outcome, callbacks: line.callbacks, peak: line.peak, peakText: line.peakText };
      }
      default:
        return undefined;
    }
  });
}
