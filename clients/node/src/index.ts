export { BYTES_PER_FRAME, FRAMES_PER_SECOND, type OverrunEvent } from './audio-stream.js';
export { BINARY_ENV, BINARY_NAME, resolveBinary, type BinaryLookup } from './binary.js';
export {
  parseStderrLine,
  type LogLevel,
  type LogLine,
  type ReadyMode,
  type StderrLine,
} from './control-lines.js';
export { CaptureError, type CaptureErrorCode, type CaptureErrorDetails } from './errors.js';
export {
  diagnoseSystemAudio,
  probeMicrophone,
  probeSystemAudio,
  type MicrophoneProbeResult,
  type OneShotOptions,
  type SystemAudioDiagnosis,
  type SystemAudioProbeResult,
} from './probes.js';
export {
  Recording,
  startRecording,
  type RecordingEvents,
  type RecordingOptions,
  type RecordingStats,
  type StopOptions,
} from './recording.js';
export type { ToolExit, ToolOptions } from './tool-process.js';
export { saveWav, WavFileWriter, wavHeader } from './wav.js';
