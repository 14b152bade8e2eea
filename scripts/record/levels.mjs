// The levels of the stream's two sides (left: system audio, right: microphone): in 100 ms windows
// for the meter, with the loudest window held a while, and over the whole recording for the
// summary. Measured on the PCM that is written, so the meter shows what the file holds.

import { Transform } from "node:stream";

import {
  BYTES_PER_FRAME,
  FRAMES_PER_SECOND,
} from "../../clients/node/dist/src/index.js";

const fullScale = 32768;
const windowFrames = FRAMES_PER_SECOND / 10;
// A window's peak stays on the meter this many windows (2 s) unless a louder one comes.
const holdWindows = 20;

/** An amplitude of 16-bit samples in dBFS; -Infinity for silence. */
export function decibels(amplitude) {
  return amplitude > 0 ? 20 * Math.log10(amplitude / fullScale) : -Infinity;
}

class SideLevels {
  /** Peak of the last whole window. */
  level = 0;
  /** The loudest recent window's peak. */
  held = 0;
  /** Peak of the whole recording. */
  peak = 0;
  #heldAge = 0;
  #windowPeak = 0;
  #sumOfSquares = 0;

  add(sample) {
    const magnitude = Math.abs(sample);
    if (magnitude > this.#windowPeak) this.#windowPeak = magnitude;
    if (magnitude > this.peak) this.peak = magnitude;
    this.#sumOfSquares += sample * sample;
  }

  closeWindow() {
    this.level = this.#windowPeak;
    this.#heldAge += 1;
    if (this.level >= this.held || this.#heldAge > holdWindows) {
      this.held = this.level;
      this.#heldAge = 0;
    }
    this.#windowPeak = 0;
  }

  /** The root mean square over the recording's `frames` frames. */
  mean(frames) {
    return frames ? Math.sqrt(this.#sumOfSquares / frames) : 0;
  }
}

/** A pass-through stream of whole stereo frames that measures both sides on the way. */
export class LevelMeter extends Transform {
  system = new SideLevels();
  microphone = new SideLevels();
  frames = 0;
  bytes = 0;

  _transform(chunk, _encoding, callback) {
    for (let offset = 0; offset < chunk.length; offset += BYTES_PER_FRAME) {
      this.system.add(chunk.readInt16LE(offset));
      this.microphone.add(chunk.readInt16LE(offset + 2));
      this.frames += 1;
      if (this.frames % windowFrames === 0) {
        this.system.closeWindow();
        this.microphone.closeWindow();
      }
    }
    this.bytes += chunk.length;
    callback(null, chunk);
  }

  get seconds() {
    return this.frames / FRAMES_PER_SECOND;
  }
}
