// What the record command takes from the tool's log lines: the speech gate's state from the
// once-a-second report (so the time it was closed is counted in whole seconds), the warnings, and
// what to suggest when the recording could not start.

const gateReport = /, gate: (OPEN|CLOSED),/;
// The recent warnings are kept for the hint; older ones are in the log.
const keptWarnings = 20;

// What to try, by what the ERR line or the warnings before it say; the first match wins.
const hints = [
  [
    /cannot reach the audio server/i,
    "no audio server answered: start one (PulseAudio, or PipeWire with pipewire-pulse) or point " +
      "PULSE_SERVER at one; `pactl info` shows whether one answers",
  ],
  [
    /cannot record from the microphone/i,
    "the default microphone could not be opened: `pactl list short sources` lists the " +
      "microphones, `pactl set-default-source NAME` chooses one",
  ],
];
const fallbackHint = "the tool's lines before the ERR say more";

export class ToolReport {
  /** "open" or "closed" as last reported; undefined before the first report. */
  gate;
  gateClosedSeconds = 0;
  warnings = 0;
  #recentWarnings = [];

  /** Takes one log line of the tool (`{ level, text }` as the client classifies it). */
  log({ level, text }) {
    if (level === "debug") {
      const report = gateReport.exec(text);
      if (!report) return;
      this.gate = report[1].toLowerCase();
      if (this.gate === "closed") this.gateClosedSeconds += 1;
    } else if (level === "warning" || level === "error") {
      this.warning(text);
    }
  }

  /** Counts a warning of the front end's own (audio dropped before it was written). */
  warning(text) {
    this.warnings += 1;
    this.#recentWarnings.push(text);
    if (this.#recentWarnings.length > keptWarnings)
      this.#recentWarnings.shift();
  }

  /** What to try after "ERR <description>". */
  hint(description) {
    const said = [description, ...this.#recentWarnings].join("\n");
    return hints.find(([pattern]) => pattern.test(said))?.[1] ?? fallbackHint;
  }
}
