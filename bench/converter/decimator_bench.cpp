// CPU cost of the stream's 3:1 decimator per 20 ms chunk: one channel's filter alone, and the
// whole output step (both channels, rounding to 16 bits, interleaving).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "pipeline/stream_decimator.h"
#include "pipeline/third_rate_decimator.h"

namespace {

constexpr std::uint32_t kChunkFrames = 960;

float testSample(std::uint32_t frame) { return 0.25f * std::sin(0.05f * float(frame)); }

void oneChannel(benchmark::State& state) {
  vellumor::ThirdRateDecimator decimator;
  std::vector<float> input(kChunkFrames), output(kChunkFrames / 3);
  for (std::uint32_t f = 0; f < kChunkFrames; ++f) input[f] = testSample(f);
  for (auto _ : state) {
    decimator.process(input, output);
    benchmark::DoNotOptimize(output.data());
  }
}
BENCHMARK(oneChannel);

void streamChunk(benchmark::State& state) {
  vellumor::StreamDecimator decimator;
  auto chunk = vellumor::platform::PcmBuffer::create(
      vellumor::platform::AudioFormat::standard(48000, 2), kChunkFrames);
  chunk->setFrameLength(kChunkFrames);
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (std::uint32_t f = 0; f < kChunkFrames; ++f)
      chunk->floatChannelData()[c][f] = testSample(f);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(decimator.process(*chunk).data());
  }
}
BENCHMARK(streamChunk);

}  // namespace

BENCHMARK_MAIN();
