// One run of the tool as a child process: standard input closed, standard error split into lines
// and classified, standard output handed on as it arrives. Both pipes are always read, so the tool
// never blocks on a full pipe whatever the host does with the data.

import { spawn, type ChildProcess } from 'node:child_process';
import { constants as osConstants } from 'node:os';

import { resolveBinary, type BinaryLookup } from './binary.js';
import { parseStderrLine, type StderrLine } from './control-lines.js';
import { CaptureError } from './errors.js';

export interface ToolOptions extends BinaryLookup {
  /**
   * Arguments placed before the tool's own, for a binary that runs the tool itself, such as the
   * simulated platform's runner (its scenario options followed by "--").
   */
  leadingArgs?: readonly string[];
  /**
   * The binary reports the tool's death by signal N as exit status 128 + N, as a wrapper does
   * (the simulated platform's runner, a shell). Such statuses are then reported as that signal.
   */
  statusCarriesSignal?: boolean;
}

/** How the process ended: exactly one of `status` and `signal` is set, unless it never started. */
export interface ToolExit {
  status: number | null;
  signal: NodeJS.Signals | null;
  /** Set when the process could not be started at all. */
  spawnError?: CaptureError;
}

export interface ToolHandlers {
  /** Each line of standard error, classified, and its text without the line feed. */
  onLine(line: StderrLine, text: string): void;
  onStdout?(bytes: Buffer): void;
}

const signalStatusBase = 128;

function signalNamed(status: number): NodeJS.Signals | undefined {
  const number = status - signalStatusBase;
  const entry = Object.entries(osConstants.signals).find(([, value]) => value === number);
  return entry?.[0] as NodeJS.Signals | undefined;
}

function exitOf(status: number | null, signal: NodeJS.Signals | null, carries: boolean): ToolExit {
  const carried =
    carries && status !== null && status > signalStatusBase ? signalNamed(status) : undefined;
  return carried ? { status: null, signal: carried } : { status, signal };
}

// Hands complete lines over as they arrive; a last line without a line feed is handed over at end.
function splitLines(stream: NodeJS.ReadableStream, onLine: (text: string) => void): void {
  let partial = '';
  stream.setEncoding('utf8');
  stream.on('data', (text: string) => {
    const lines = (partial + text).split('\n');
    partial = lines.pop()!;
    for (const line of lines) onLine(line);
  });
  stream.on('end', () => {
    if (partial) onLine(partial);
    partial = '';
  });
}

export class ToolProcess {
  readonly child: ChildProcess;
  /** Settles once the process has ended and both pipes are closed; never rejects. */
  readonly exited: Promise<ToolExit>;

  constructor(toolArgs: readonly string[], options: ToolOptions, handlers: ToolHandlers) {
    const binary = resolveBinary(options);
    this.child = spawn(binary, [...(options.leadingArgs ?? []), ...toolArgs], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: options.env ?? process.env,
    });
    let spawnError: CaptureError | undefined;
    this.exited = new Promise((resolveExit) => {
      this.child.once('error', (error) => {
        spawnError ??= new CaptureError(
          'SPAWN_FAILED',
          `could not start ${binary}: ${error.message}`,
          {
            cause: error,
          },
        );
      });
      this.child.once('close', (status: number | null, signal: NodeJS.Signals | null) => {
        const exit = exitOf(status, signal, options.statusCarriesSignal ?? false);
        resolveExit(spawnError ? { ...exit, spawnError } : exit);
      });
    });
    splitLines(this.child.stderr!, (text) => handlers.onLine(parseStderrLine(text), text));
    const onStdout = handlers.onStdout ?? (() => {});
    this.child.stdout!.on('data', (bytes: Buffer) => onStdout(bytes));
  }

  /** Sends a signal; false when the process has already ended. */
  kill(signal: NodeJS.Signals): boolean {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return false;
    return this.child.kill(signal);
  }
}

/**
 * The error for an ending the mode does not allow: the process could not start, a signal ended it,
 * or it exited with a status that does not go with what it printed. `detail` follows the status.
 */
export function unexpectedEnding(exit: ToolExit, what: string, detail = ''): CaptureError {
  if (exit.spawnError) return exit.spawnError;
  if (exit.signal) {
    return new CaptureError('KILLED_BY_SIGNAL', `${what} was killed by ${exit.signal}`, {
      exitStatus: null,
      signal: exit.signal,
    });
  }
  return new CaptureError('PROTOCOL', `${what} ended with status ${exit.status}${detail}`, {
    exitStatus: exit.status,
    signal: null,
  });
}
