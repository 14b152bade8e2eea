// The record command's front end, started by scripts/record.sh: records through the Node.js client
// into a WAV file or, without one, to standard output as the tool's raw stream. At a terminal it
// redraws a status line with the meters and keeps the tool's lines in a log file next to the
// recording; when the recording ends it prints a summary. SIGINT (Ctrl-C), SIGTERM and SIGHUP
// stop the tool as a host does: SIGINT, "OK stopped" awaited, then SIGTERM and SIGKILL if it
// never comes; the WAV header gets its sizes either way.
// Usage: node scripts/record/record.mjs TOOL [--echo-cancel] [--wav FILE]

import { fstatSync, readlinkSync, statSync } from "node:fs";
import { extname } from "node:path";
import { Writable } from "node:stream";
import { pipeline } from "node:stream/promises";

import {
  startRecording,
  WavFileWriter,
} from "../../clients/node/dist/src/index.js";
import { PassThroughDisplay, TerminalDisplay } from "./display.mjs";
import { LevelMeter } from "./levels.mjs";
import { statusLine, summaryLines } from "./status.mjs";
import { ToolReport } from "./tool-report.mjs";

const redrawMs = 100;
const stopSignals = ["SIGINT", "SIGTERM", "SIGHUP"];

function parseArguments([tool, ...rest]) {
  const options = { tool, echoCancellation: false, wav: undefined };
  let understood = tool !== undefined;
  for (let index = 0; index < rest.length; index += 1) {
    if (rest[index] === "--echo-cancel") options.echoCancellation = true;
    else if (rest[index] === "--wav" && index + 1 < rest.length)
      options.wav = rest[++index];
    else understood = false;
  }
  if (!understood) {
    process.stderr.write(
      "usage: record.mjs TOOL [--echo-cancel] [--wav FILE]\n",
    );
    process.exit(2);
  }
  return options;
}

function replaceExtension(path, extension) {
  const replaced =
    path.slice(0, path.length - extname(path).length) + extension;
  return replaced === path ? `${path}${extension}` : replaced;
}

// Next to the recording: beside the WAV file, or beside the file standard output goes to; for a
// pipe or a device, in the current folder.
function logPathFor(wav) {
  if (wav) return replaceExtension(wav, ".log");
  if (fstatSync(1).isFile())
    return replaceExtension(readlinkSync("/proc/self/fd/1"), ".log");
  return `record-${new Date().toISOString().replace(/[:.]/g, "-")}.log`;
}

// Standard output as the raw stream's sink: a failed write (the reader went away) fails the
// pipeline, which stops the recording.
function standardOutput() {
  process.stdout.on("error", () => {});
  return new Writable({
    write: (chunk, _encoding, done) => process.stdout.write(chunk, done),
  });
}

const options = parseArguments(process.argv.slice(2));
const atTerminal = process.stderr.isTTY;
const log = atTerminal ? logPathFor(options.wav) : undefined;
// A terminal that went away (SIGHUP) must not keep the recording from being finished.
if (atTerminal) process.stderr.on("error", () => {});
const display = atTerminal
  ? new TerminalDisplay(process.stderr, log)
  : new PassThroughDisplay(process.stderr);
const destination = options.wav ?? "standard output";

display.say(
  `Recording to ${options.wav ?? "standard output (raw PCM)"}` +
    (log ? `; the tool's messages go to ${log}` : "") +
    ". Ctrl-C stops.",
);

const report = new ToolReport();
const meter = new LevelMeter();
let recording;
try {
  recording = startRecording({
    binaryPath: options.tool,
    echoCancellation: options.echoCancellation,
  });
} catch (error) {
  display.say(`record: ${error.message}`);
  await display.close();
  process.exit(1);
}

recording.on("ready", () => display.toolLine("READY", true));
recording.on("backend", (name) => display.toolLine(`BACKEND ${name}`, true));
recording.on("started", () => display.toolLine("OK started stream-only", true));
recording.on("stopped", () => display.toolLine("OK stopped", true));
recording.on("log", (line) => {
  report.log(line);
  display.toolLine(line.text, false);
});
recording.on("overrun", ({ droppedFrames }) => {
  const text = `${droppedFrames} frames dropped: the recording was not written fast enough`;
  report.warning(text);
  display.say(`record: WARNING: ${text}`);
});

const written = pipeline(
  recording.audio,
  meter,
  options.wav ? new WavFileWriter(options.wav) : standardOutput(),
).then(
  () => undefined,
  (error) => error,
);

const drawStatus = () =>
  display.status(
    statusLine(
      {
        seconds: meter.seconds,
        system: meter.system,
        microphone: meter.microphone,
        gate: report.gate,
        warnings: report.warnings,
      },
      display.columns,
    ),
  );
let redraw;
if (atTerminal)
  recording.once("started", () => (redraw = setInterval(drawStatus, redrawMs)));

// The recording ends on a stop signal, on its own (an ERR, a crash) or when it cannot be written.
// Further stop signals meanwhile change nothing: the stop escalates by itself.
await Promise.race([
  new Promise((resolve) =>
    stopSignals.forEach((signal) => process.on(signal, resolve)),
  ),
  recording.exited,
  written,
]);
const failure = await recording.stop().then(
  () => undefined,
  (error) => error,
);
clearInterval(redraw);
const writeFailure = await written;

if (failure?.code === "START_FAILED") {
  display.toolLine(`ERR ${failure.description}`, true);
  display.say(`record: hint: ${report.hint(failure.description)}`);
} else if (failure && failure.code !== "STOPPED_BEFORE_START") {
  display.say(`record: ${failure.message}`);
}
if (writeFailure)
  display.say(
    `record: the recording could not be written: ${writeFailure.message}`,
  );

const bytes = options.wav
  ? (statSync(options.wav, { throwIfNoEntry: false })?.size ?? 0)
  : meter.bytes;
for (const line of summaryLines({
  meter,
  destination,
  bytes,
  gateClosedSeconds: report.gateClosedSeconds,
  warnings: report.warnings,
  log,
})) {
  display.say(line);
}
await display.close();
process.exit(
  (failure && failure.code !== "STOPPED_BEFORE_START") || writeFailure ? 1 : 0,
);
