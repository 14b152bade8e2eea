// What the record command takes from the tool's lines: the gate's state and closed time, the
// warnings, and the hint after an ERR line.
import assert from "node:assert/strict";
import { test } from "node:test";

import { ToolReport } from "../tool-report.mjs";

const gateLine = (state) =>
  `DEBUG: L(Sys): 0.5000, R(Mic): 0.0000 | sysRMS: 0.3500, micRMS: 0.0000, gate: ${state}, ` +
  "sysActive: 50, sysSilent: 0, gain: 0.00";

test("the gate's reports give its state and the seconds it was closed", () => {
  const report = new ToolReport();
  assert.equal(report.gate, undefined);
  for (const state of ["OPEN", "CLOSED", "CLOSED", "OPEN"]) {
    report.log({ level: "debug", text: gateLine(state) });
  }
  report.log({
    level: "debug",
    text: "DEBUG: Buffer levels - System: 960 samples (peak: 0.5)",
  });
  assert.equal(report.gate, "open");
  assert.equal(report.gateClosedSeconds, 2);
});

test("warnings and errors count, other lines do not", () => {
  const report = new ToolReport();
  report.log({ level: "warning", text: "WARNING: Dropped 4800 samples" });
  report.log({ level: "error", text: "ERROR: something" });
  report.log({ level: "info", text: "INFO: Mic Input Format" });
  report.warning("frames dropped");
  assert.equal(report.warnings, 3);
});

test("the hint follows what the ERR line and the warnings before it say", () => {
  const cases = [
    [
      [],
      "Cannot reach the audio server: Connection refused",
      /no audio server answered/,
    ],
    [
      [
        "WARNING: Microphone access denied: cannot reach the audio server (Connection refused)",
      ],
      "Mic Access Denied",
      /no audio server answered/,
    ],
    [
      [],
      'Cannot record from the microphone "mic": Timeout',
      /pactl set-default-source/,
    ],
    [[], "Mic Access Denied", /lines before the ERR/],
  ];
  for (const [warnings, description, hint] of cases) {
    const report = new ToolReport();
    for (const text of warnings) report.log({ level: "warning", text });
    assert.match(report.hint(description), hint, description);
  }
});
