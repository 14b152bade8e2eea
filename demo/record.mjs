// Records the demo through the Node.js client: a sentence spoken into the virtual microphone and,
// 2.5 s later, another played through the virtual speaker, so that the two overlap in part. Writes
// the recording as a WAV file and prints, as JSON, how many frames the recording held when the
// first player was started.
// Usage: node demo/record.mjs TOOL OUTPUT.wav MIC_SENTENCE.wav SPEAKER_SENTENCE.wav
// (PULSE_SERVER points at the server with the virtual devices.)
import { spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

import { saveWav, startRecording } from "../clients/node/dist/src/index.js";

const [tool, output, micSentence, speakerSentence] = process.argv.slice(2);

function play(sink, file) {
  const player = spawn("paplay", ["-d", sink, file], { stdio: "inherit" });
  return new Promise((resolve, reject) =>
    player.once("close", (status) =>
      status === 0 ? resolve() : reject(new Error(`paplay ${status}`)),
    ),
  );
}

const recording = startRecording({ binaryPath: tool });
recording.on(
  "log",
  ({ level, text }) => level !== "debug" && console.error(`  tool: ${text}`),
);
const saved = saveWav(recording.audio, output);
await recording.started;

await sleep(500);
const playersStartFrame = recording.stats.framesReceived;
const micDone = play("vellumor_mic_feed", micSentence);
await sleep(2500);
await Promise.all([micDone, play("vellumor_speaker", speakerSentence)]);
await sleep(800);

await recording.stop();
const { frames } = await saved;
console.log(JSON.stringify({ frames, playersStartFrame }));
