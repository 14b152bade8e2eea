// Recording mode: start, events for the control lines and logs, whole-frame audio, and the stop
// handshake with escalation.

import { EventEmitter } from 'node:events';
import type { Readable } from 'node:stream';

import {
  AudioStream,
  BYTES_PER_FRAME,
  FRAMES_PER_SECOND,
  FrameAligner,
  type OverrunEvent,
} from './audio-stream.js';
import type { LogLine, StderrLine } from './control-lines.js';
import { CaptureError } from './errors.js';
import { ToolProcess, unexpectedEnding, type ToolExit, type ToolOptions } from './tool-process.js';

export interface RecordingOptions extends ToolOptions {
  /** How much audio may wait for a consumer that does not read, in seconds (default 5). */
  bufferSeconds?: number;
  /**
   * Cancel the echo of the system audio in the microphone instead of muting the microphone while
   * the system audio plays ("--echo-cancel"): for a user on speakers who talks over the far side.
   * The right channel then keeps the user's words during the overlap (default false).
   */
  echoCancellation?: boolean;
}

export interface StopOptions {
  /** How long to wait for "OK stopped" and the exit after SIGINT (default 5000). */
  timeoutMs?: number;
  /** How long SIGTERM gets before SIGKILL, once the timeout has passed (default 2000). */
  terminateGraceMs?: number;
}

export interface RecordingStats {
  /** Frames the tool has written so far. */
  framesReceived: number;
  /** Frames dropped because the consumer of `audio` fell behind. */
  framesDropped: number;
}

export interface RecordingEvents {
  ready: [];
  backend: [backend: string];
  started: [];
  stopped: [];
  log: [line: LogLine];
  overrun: [event: OverrunEvent];
  exit: [exit: ToolExit];
}

type Listener<K extends keyof RecordingEvents> = (...args: RecordingEvents[K]) => void;

const defaultBufferSeconds = 5;
const defaultStopTimeoutMs = 5000;
const defaultTerminateGraceMs = 2000;

/**
 * A running recording. Events: `ready`, `backend` (its name), `started`, `stopped` for the control
 * lines; `log` for every other line of standard error; `overrun` when audio was dropped for a slow
 * consumer; `exit` when the process has ended.
 */
export class Recording extends EventEmitter {
  /** Whole frames of s16le stereo PCM at 16000 Hz (left: system audio, right: microphone). */
  readonly audio: Readable;
  /** Resolves on "OK started stream-only"; rejects with a CaptureError when the start fails. */
  readonly started: Promise<void>;
  /** Settles when the process has ended and its pipes are closed; never rejects. */
  readonly exited: Promise<ToolExit>;
  /** The system-audio backend the tool announced, once it has. */
  backend: string | undefined;

  readonly #tool: ToolProcess;
  readonly #audio: AudioStream;
  readonly #aligner = new FrameAligner();
  #framesReceived = 0;
  #sawStarted = false;
  #sawStopped = false;
  #errDescription: string | undefined;
  #escalatedWith: NodeJS.Signals | undefined;
  #stopTimeoutMs = 0;
  #stopping: Promise<void> | undefined;

  constructor(options: RecordingOptions = {}) {
    super();
    const bufferFrames = Math.round(
      (options.bufferSeconds ?? defaultBufferSeconds) * FRAMES_PER_SECOND,
    );
    this.#audio = new AudioStream(bufferFrames * BYTES_PER_FRAME, (event) =>
      this.emit('overrun', event),
    );
    this.audio = this.#audio;
    this.#tool = new ToolProcess(options.echoCancellation ? ['--echo-cancel'] : [], options, {
      onLine: (line, text) => this.#onLine(line, text),
      onStdout: (bytes) => this.#onStdout(bytes),
    });
    this.exited = this.#tool.exited.then((exit) => {
      this.#audio.finish();
      this.emit('exit', exit);
      return exit;
    });
    this.started = new Promise<void>((resolveStart, rejectStart) => {
      this.once('started', resolveStart);
      void this.exited.then((exit) => rejectStart(this.#startFailure(exit)));
    });
    // A host that never awaits `started` learns of a failed start from `exit` and `stop()`.
    this.started.catch(() => {});
  }

  /** The tool's process id (the runner's, when a runner starts it). */
  get pid(): number | undefined {
    return this.#tool.child.pid;
  }

  get stats(): RecordingStats {
    return { framesReceived: this.#framesReceived, framesDropped: this.#audio.totalDroppedFrames };
  }

  /**
   * Sends SIGINT and resolves once the tool has printed "OK stopped" and exited with status 0.
   * When it has not ended within `timeoutMs`, sends SIGTERM, then SIGKILL after `terminateGraceMs`,
   * and rejects with STOP_TIMEOUT. Rejects too when the recording ended any other way. Calling it
   * again returns the same promise.
   */
  stop(options: StopOptions = {}): Promise<void> {
    this.#stopping ??= this.#stop(
      options.timeoutMs ?? defaultStopTimeoutMs,
      options.terminateGraceMs ?? defaultTerminateGraceMs,
    );
    return this.#stopping;
  }

  override on<K extends keyof RecordingEvents>(event: K, listener: Listener<K>): this;
  override on(event: string | symbol, listener: (...args: any[]) => void): this {
    return super.on(event, listener);
  }

  override once<K extends keyof RecordingEvents>(event: K, listener: Listener<K>): this;
  override once(event: string | symbol, listener: (...args: any[]) => void): this {
    return super.once(event, listener);
  }

  override off<K extends keyof RecordingEvents>(event: K, listener: Listener<K>): this;
  override off(event: string | symbol, listener: (...args: any[]) => void): this {
    return super.off(event, listener);
  }

  override emit<K extends keyof RecordingEvents>(event: K, ...args: RecordingEvents[K]): boolean;
  override emit(event: string | symbol, ...args: any[]): boolean {
    return super.emit(event, ...args);
  }

  async #stop(timeoutMs: number, terminateGraceMs: number): Promise<void> {
    this.#stopTimeoutMs = timeoutMs;
    this.#tool.kill('SIGINT');
    const escalation = this.#escalate(timeoutMs, terminateGraceMs);
    const exit = await this.exited;
    escalation.cancel();
    const failure = this.#stopFailure(exit);
    if (failure) throw failure;
  }

  #escalate(timeoutMs: number, terminateGraceMs: number): { cancel(): void } {
    const kill = (signal: NodeJS.Signals) => {
      if (this.#tool.kill(signal)) this.#escalatedWith = signal;
    };
    const terminate = setTimeout(() => {
      kill('SIGTERM');
      killTimer = setTimeout(() => kill('SIGKILL'), terminateGraceMs);
    }, timeoutMs);
    let killTimer: NodeJS.Timeout | undefined;
    return {
      cancel: () => {
        clearTimeout(terminate);
        clearTimeout(killTimer);
      },
    };
  }

  #onLine(line: StderrLine, text: string): void {
    switch (line.kind) {
      case 'ready':
        this.emit('ready');
        return;
      case 'backend':
        this.backend = line.backend;
        this.emit('backend', line.backend);
        return;
      case 'started':
        this.#sawStarted = true;
        this.emit('started');
        return;
      case 'stopped':
        this.#sawStopped = true;
        this.emit('stopped');
        return;
      case 'err':
        this.#errDescription = line.description;
        return;
      case 'log':
        this.emit('log', { level: line.level, text: line.text });
        return;
      default:
        // Result lines of the one-shot modes have no meaning in recording mode.
        this.emit('log', { level: 'other', text });
    }
  }

  #onStdout(bytes: Buffer): void {
    const frames = this.#aligner.push(bytes);
    if (!frames) return;
    this.#framesReceived += frames.length / BYTES_PER_FRAME;
    this.#audio.add(frames);
  }

  // Why `started` rejects, once the process has ended before "OK started stream-only".
  #startFailure(exit: ToolExit): CaptureError {
    if (this.#errDescription !== undefined && exit.status === 1) {
      return new CaptureError(
        'START_FAILED',
        `recording could not start: ${this.#errDescription}`,
        {
          description: this.#errDescription,
          exitStatus: 1,
          signal: null,
        },
      );
    }
    if (this.#sawStopped && exit.status === 0) {
      return new CaptureError(
        'STOPPED_BEFORE_START',
        'the recording was stopped before it had started',
        {
          exitStatus: 0,
          signal: null,
        },
      );
    }
    return this.#unexpected(exit, 'before it had started');
  }

  // Why `stop()` rejects, or undefined for the orderly ending.
  #stopFailure(exit: ToolExit): CaptureError | undefined {
    if (this.#escalatedWith) {
      return new CaptureError(
        'STOP_TIMEOUT',
        `the tool did not stop within ${this.#stopTimeoutMs} ms of SIGINT ` +
          `and was ended with ${this.#escalatedWith}`,
        { exitStatus: exit.status, signal: exit.signal },
      );
    }
    if (this.#sawStopped && exit.status === 0) return undefined;
    if (!this.#sawStarted) return this.#startFailure(exit);
    return this.#unexpected(exit, 'while recording');
  }

  #unexpected(exit: ToolExit, when: string): CaptureError {
    return unexpectedEnding(exit, 'the recording', ` ${when}`);
  }
}

/**
 * Starts the tool in recording mode. The returned recording's events may be subscribed to at once:
 * none is emitted before the caller's current task has finished. Await `recording.started` for the
 * outcome of the start.
 */
export function startRecording(options: RecordingOptions = {}): Recording {
  return new Recording(options);
}
