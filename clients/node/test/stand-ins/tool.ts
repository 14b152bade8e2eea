// Plays the tool's part in recording mode for tests that need it to misbehave: it announces a
// started recording, writes numbered frames to standard output in pieces of odd sizes, and answers
// SIGINT with "OK stopped" unless told to ignore it.
//   --ignore SIGNAL[,SIGNAL]   ignore these signals (SIGINT, SIGTERM)
//   --frames N                 frames to write (default 400), frame i holding i and -i

const argument = (name: string) => {
  const at = process.argv.indexOf(name);
  return at < 0 ? undefined : process.argv[at + 1];
};

const ignored = (argument('--ignore') ?? '').split(',').filter(Boolean);
const frames = Number(argument('--frames') ?? 400);
const pieceSizes = [3, 5, 1, 7, 2, 11, 4, 9, 6, 13];

for (const signal of ignored) process.on(signal as NodeJS.Signals, () => {});
if (!ignored.includes('SIGINT')) {
  process.on('SIGINT', () => {
    process.stderr.write('OK stopped\n', () => process.exit(0));
  });
}

const pcm = Buffer.alloc(frames * 4);
for (let i = 0; i < frames; i++) {
  pcm.writeInt16LE(i % 32768, i * 4);
  pcm.writeInt16LE(-(i % 32768), i * 4 + 2);
}

process.stderr.write('READY\nBACKEND core-audio-tap\nINFO: stand-in\nOK started stream-only\n');

let offset = 0;
let piece = 0;
const writeNext = () => {
  if (offset >= pcm.length) return;
  const size = pieceSizes[piece++ % pieceSizes.length]!;
  process.stdout.write(pcm.subarray(offset, offset + size));
  offset += size;
  setTimeout(writeNext, 2);
};
writeNext();
// Stays alive until a signal ends it.
setInterval(() => {}, 1000);
