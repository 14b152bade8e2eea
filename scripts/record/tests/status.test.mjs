// The status line stays on one terminal line at any width, and its figures read as meant.
import assert from "node:assert/strict";
import { test } from "node:test";

import { clock, statusLine } from "../status.mjs";

const side = (level, held) => ({ level, held });
const shown = {
  seconds: 3725.4,
  system: side(16384, 32767),
  microphone: side(0, 0),
  gate: "closed",
  warnings: 12,
};

test("the status line leaves room for the ^C echo at every width", () => {
  for (const columns of [40, 72, 80, 100, 200]) {
    const line = statusLine(shown, columns);
    assert.ok(line.length <= columns - 3, `${columns} columns: ${line}`);
  }
  // At 80 columns nothing is cut, even past an hour: the meters shrink first.
  assert.match(
    statusLine(shown, 80),
    /^1:02:05  sys \[#####\|\]    0 dB  mic \[-{6}\] -inf dB  gate closed  warnings 12$/,
  );
});

test("the meters fill to the last window's peak and mark the held one", () => {
  const line = statusLine(
    { ...shown, system: side(32767 / 1000, 32767 / 10) },
    undefined,
  );
  // -60 dBFS leaves the bar empty, -20 dBFS marks two thirds of it.
  assert.match(
    line,
    /^1:02:05  sys \[-------\|----\]  -20 dB  mic \[-{12}\] -inf dB/,
  );
  assert.match(line, /gate closed  warnings 12$/);
});

test("elapsed time reads as minutes, then hours", () => {
  const cases = [
    [0, false, "00:00"],
    [59.99, true, "00:59.9"],
    [61, false, "01:01"],
    [3600, false, "1:00:00"],
    [36000.25, true, "10:00:00.2"],
  ];
  for (const [seconds, withTenths, text] of cases)
    assert.equal(clock(seconds, withTenths), text);
});
