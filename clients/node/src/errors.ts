/** What went wrong, as a stable string a host can branch on. */
export type CaptureErrorCode =
  /** No executable was found where the binary was looked for. */
  | 'BINARY_NOT_FOUND'
  /** The operating system could not start the executable. */
  | 'SPAWN_FAILED'
  /** Recording could not start: the tool printed an ERR line and exited with status 1. */
  | 'START_FAILED'
  /** The recording was stopped before its start had completed. */
  | 'STOPPED_BEFORE_START'
  /** The tool did not end within the stop timeout and was ended with SIGTERM or SIGKILL. */
  | 'STOP_TIMEOUT'
  /** The tool was ended by a signal it does not handle (SIGPIPE, SIGTERM, SIGKILL, ...). */
  | 'KILLED_BY_SIGNAL'
  /** The tool ended in a way its protocol does not allow for the mode it ran in. */
  | 'PROTOCOL';

export interface CaptureErrorDetails {
  /** The tool's own description of the failure (the text after "ERR " or in a result line). */
  description?: string;
  /** The exit status, when the tool exited. */
  exitStatus?: number | null;
  /** The signal that ended the tool, when one did. */
  signal?: NodeJS.Signals | null;
  cause?: unknown;
}

/** Every failure the package reports is a CaptureError. */
export class CaptureError extends Error {
  readonly code: CaptureErrorCode;
  readonly description: string | undefined;
  readonly exitStatus: number | null | undefined;
  readonly signal: NodeJS.Signals | null | undefined;

  constructor(code: CaptureErrorCode, message: string, details: CaptureErrorDetails = {}) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = 'CaptureError';
    this.code = code;
    this.description = details.description;
    this.exitStatus = details.exitStatus;
    this.signal = details.signal;
  }
}
