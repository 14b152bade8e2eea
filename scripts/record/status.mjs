// The record command's two texts: the live status line and the summary when the recording ends.

import { decibels } from "./levels.mjs";

// The meter's scale, in dBFS, from its empty end up to full scale.
const meterFloor = -60;
const defaultBarWidth = 12;
const widestBar = 20;
const narrowestBar = 4;

/** Elapsed time as m:ss (h:mm:ss from an hour on), with tenths of a second when asked. */
export function clock(seconds, withTenths = false) {
  const tenths = Math.floor(seconds * 10);
  const whole = Math.floor(tenths / 10);
  const hours = Math.floor(whole / 3600);
  const minutes = String(Math.floor(whole / 60) % 60).padStart(2, "0");
  const secs = String(whole % 60).padStart(2, "0");
  const text = hours ? `${hours}:${minutes}:${secs}` : `${minutes}:${secs}`;
  return withTenths ? `${text}.${tenths % 10}` : text;
}

// In dBFS to `decimals` places, without a minus sign on zero; "-inf" for silence.
function dbText(amplitude, decimals) {
  const level = decibels(amplitude);
  if (!Number.isFinite(level)) return "-inf";
  const scale = 10 ** decimals;
  return (Math.round(level * scale) / scale || 0).toFixed(decimals);
}

function meterCells(amplitude, width) {
  const fraction = (decibels(amplitude) - meterFloor) / -meterFloor;
  return Math.round(Math.min(Math.max(fraction, 0), 1) * width);
}

// "[#####---|--]": the last window's peak filled in, the held peak marked with "|".
function bar(side, width) {
  const filled = meterCells(side.level, width);
  const held = meterCells(side.held, width);
  let cells = "";
  for (let cell = 0; cell < width; cell += 1) {
    if (cell < filled) cells += "#";
    else cells += cell === held - 1 ? "|" : "-";
  }
  return `[${cells}]`;
}

function gateText(gate) {
  return (gate ?? "--").padEnd(6);
}

// Columns left free at the line's end, for the terminal's "^C" echo to land beside the line
// rather than wrap under it.
const echoRoom = 3;

/**
 * One status line: elapsed time, each side's meter with its held peak in whole dBFS, the gate,
 * the warning count; the meters as wide as a terminal of `columns` allows, the line kept short of
 * it (80 columns hold it whole).
 */
export function statusLine(
  { seconds, system, microphone, gate, warnings },
  columns,
) {
  const line = (width) =>
    `${clock(seconds)}  sys ${bar(system, width)} ${dbText(system.held, 0).padStart(4)} dB` +
    `  mic ${bar(microphone, width)} ${dbText(microphone.held, 0).padStart(4)} dB` +
    `  gate ${gateText(gate)}  warnings ${warnings}`;
  if (!columns) return line(defaultBarWidth);
  const room = Math.floor((columns - echoRoom - line(0).length) / 2);
  return line(Math.min(Math.max(room, narrowestBar), widestBar)).slice(
    0,
    columns - echoRoom,
  );
}

function sizeText(bytes) {
  if (bytes < 1e6) return `${(bytes / 1e3).toFixed(1)} kB`;
  return `${(bytes / 1e6).toFixed(1)} MB`;
}

function sideText(name, side, frames) {
  return `${name} peak ${dbText(side.peak, 1)}, mean ${dbText(side.mean(frames), 1)}`;
}

/**
 * The three summary lines: how long and where to, each side's peak and mean level, how long the
 * gate was closed and how many warnings came.
 */
export function summaryLines({
  meter,
  destination,
  bytes,
  gateClosedSeconds,
  warnings,
  log,
}) {
  const logNote = log ? ` (tool log: ${log})` : "";
  return [
    `Recorded ${clock(meter.seconds, true)} to ${destination} (${sizeText(bytes)})`,
    `Levels (dBFS): ${sideText("system", meter.system, meter.frames)}; ` +
      `${sideText("microphone", meter.microphone, meter.frames)}`,
    `Gate closed ${gateClosedSeconds} s; warnings: ${warnings}${logNote}`,
  ];
}
