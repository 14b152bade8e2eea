// What the tests share: where the binaries are, a private PulseAudio server, tone players and a
// little signal analysis.

import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import type { Readable } from 'node:stream';

const run = promisify(execFile);

export const repositoryRoot = fileURLToPath(new URL('../../../../', import.meta.url));

/** The real tool; VELLUMOR_TEST_TOOL overrides the build folder's. */
export const toolBinary =
  process.env.VELLUMOR_TEST_TOOL ?? join(repositoryRoot, 'build/asan/vellumor-audio-capture');

/** The simulated platform's runner; VELLUMOR_TEST_SIM_RUNNER overrides the build folder's. */
export const simRunner =
  process.env.VELLUMOR_TEST_SIM_RUNNER ??
  join(repositoryRoot, 'build/asan/platform/sim/runner/vellumor-audio-capture-sim');

/** Options that run the tool on the simulated platform with `scenario`. */
export function simulated(...scenario: string[]) {
  return { binaryPath: simRunner, leadingArgs: [...scenario, '--'], statusCarriesSignal: true };
}

/** A stand-in for the tool: a script of test/stand-ins run by this Node.js. */
export function standIn(name: string, ...args: string[]) {
  const script = fileURLToPath(new URL(`./stand-ins/${name}.js`, import.meta.url));
  return { binaryPath: process.execPath, leadingArgs: [script, ...args] };
}

/** A fresh folder under the system's temporary folder, removed when the test process ends. */
export function temporaryFolder(prefix: string): string {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  process.once('exit', () => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A PulseAudio server of the test's own, in a fresh runtime folder, with the virtual devices. */
export class PrivatePulseServer {
  readonly directory = mkdtempSync(join(tmpdir(), 'vellumor-node-pulse-'));
  readonly env: NodeJS.ProcessEnv = {
    ...process.env,
    PULSE_SERVER: `unix:${this.directory}/native`,
  };

  async start(): Promise<void> {
    await run(join(repositoryRoot, 'scripts/pulse/start-private-server.sh'), [this.directory]);
  }

  async stop(): Promise<void> {
    await run(join(repositoryRoot, 'scripts/pulse/stop-private-server.sh'), [this.directory]);
  }

  /** Plays a sine into `sink` and resolves when it has been played. */
  async playTone(sink: string, frequency: number, seconds: number, amplitude = 0.5): Promise<void> {
    const rate = 48000;
    const samples = Buffer.alloc(Math.round(rate * seconds) * 2);
    for (let i = 0; i < samples.length / 2; i++) {
      samples.writeInt16LE(
        Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * frequency * i) / rate)),
        i * 2,
      );
    }
    const player = spawn(
      'pacat',
      [
        '--playback',
        '--raw',
        `--device=${sink}`,
        `--rate=${rate}`,
        '--channels=1',
        '--format=s16le',
      ],
      { env: this.env, stdio: ['pipe', 'ignore', 'inherit'] },
    );
    player.stdin.end(samples);
    const status = await new Promise((resolve) => player.once('close', resolve));
    if (status !== 0) throw new Error(`pacat ended with ${status}`);
  }
}

/** Collects a stream's chunks into one buffer. */
export async function collect(stream: Readable, chunks: Buffer[] = []): Promise<Buffer> {
  for await (const chunk of stream) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks);
}

/** One channel (0 left, 1 right) of s16le stereo PCM, as samples in [-1, 1). */
export function channel(pcm: Buffer, index: 0 | 1): Float64Array {
  const frames = Math.floor(pcm.length / 4);
  const out = new Float64Array(frames);
  for (let i = 0; i < frames; i++) out[i] = pcm.readInt16LE(i * 4 + index * 2) / 32768;
  return out;
}

/** The amplitude of the `frequency` component of `samples` at 16000 Hz (Goertzel). */
export function toneAmplitude(samples: Float64Array, frequency: number, rate = 16000): number {
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / rate);
  let previous = 0;
  let beforePrevious = 0;
  for (const sample of samples) {
    const current = sample + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const power =
    previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
  return (2 * Math.sqrt(Math.max(power, 0))) / samples.length;
}
