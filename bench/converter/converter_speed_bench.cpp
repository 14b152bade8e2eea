// CPU cost of one conversion on the stream path and on a 44100 Hz microphone's 4096-frame block.
#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/audio/audio_converter.h"
#include "platform/audio/input_supply.h"

namespace {

using vellumor::platform::AudioConverter;
using vellumor::platform::AudioFormat;
using vellumor::platform::PcmBuffer;
using vellumor::platform::SampleType;

// Builds the converter and both buffers before the timed loop, so only conversion is measured. The
// converter is kept across iterations and sees the same block again and again, as one endless
// stream.
void convertBlocks(benchmark::State& state, const AudioFormat& from, const AudioFormat& to,
                   std::uint32_t frames, std::uint32_t capacity) {
  auto converter = AudioConverter::create(from, to);
  auto input = PcmBuffer::create(from, frames);
  for (std::uint32_t c = 0; c < from.channelCount(); ++c) {
    for (std::uint32_t f = 0; f < frames; ++f)
      input->floatChannelData()[c][f] = 0.25f * std::sin(0.05f * float(f));
  }
  input->setFrameLength(frames);
  auto output = PcmBuffer::create(to, capacity);
  std::optional<vellumor::platform::Error> error;
  for (auto _ : state) {
    // The supply gives its buffer out only once, so each iteration needs a new one; making it is
    // part of the measured time.
    converter->convert(*output, error, vellumor::platform::handOverOnce(*input));
    benchmark::DoNotOptimize(output->int16ChannelData());
  }
}

// 960 frames at 48000 Hz are 20 ms and become exactly 960 / 3 = 320 frames.
void streamChunk(benchmark::State& state) {
  convertBlocks(state, AudioFormat::standard(48000, 2),
                AudioFormat(SampleType::int16, 16000, 2, true), 960, 320);
}
BENCHMARK(streamChunk);

void microphoneBlock44100(benchmark::State& state) {
  // The capture paths' capacity: the rate-scaled length rounded up, plus 32 frames of headroom.
  const auto capacity = std::uint32_t(std::ceil(4096 * 48000.0 / 44100.0)) + 32;
  // 4096 * 48000 / 44100 is about 4458.2, rounded up to 4459, so the capacity is 4491 frames.
  convertBlocks(state, AudioFormat::standard(44100, 1), AudioFormat::standard(48000, 1), 4096,
                capacity);
}
BENCHMARK(microphoneBlock44100);

}  // namespace

BENCHMARK_MAIN();
