// Records the demo through the Node.js client: the far side greets through the virtual speaker,
// the user answers into the virtual microphone and, 2.5 s into the answer, the far side talks
// again, so that the two overlap in part. With "--echo-cancel" the recording asks for echo
// cancellation. Writes the recording as a WAV file and prints, as JSON, how many frames the
// recording held when the user's sentence was started.
// Usage: node demo/record.mjs TOOL OUTPUT.wav MIC_SENTENCE.wav GREETING.wav REPLY.wav [--echo-cancel]
// (PULSE_SERVER points at the server with the virtual devices.)
import { spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

import { saveWav, startRecording } from "../clients/node/dist/src/index.js";

const [tool, output, micSentence, greeting, reply, flag] = process.argv.slice(2);

function play(sink, file) {
  const player = spawn("paplay", ["-d", sink, file], { stdio: "inherit" });
  return new Promise((resolve, reject) =>
    player.once("close", (status) =>
      status === 0 ? resolve() : reject(new Error(`paplay ${status}`)),
    ),
  );
}

const recording = startRecording({
  binaryPath: tool,
  echoCancellation: flag === "--echo-cancel",
});
recording.on(
  "log",
  ({ level, text }) => level !== "debug" && console.error(`  tool: ${text}`),
);
const saved = saveWav(recording.audio, output);
await recording.started;

await sleep(500);
await play("vellumor_speaker", greeting);
await sleep(500);
const micStartFrame = recording.stats.framesReceived;
const micDone = play("vellumor_mic_feed", micSentence);
await sleep(2500);
await Promise.all([micDone, play("vellumor_speaker", reply)]);
await sleep(800);

await recording.stop();
const { frames } = await saved;
console.log(JSON.stringify({ frames, micStartFrame }));
