// Cost of keeping one side on the output's timeline, per 20 ms tick: the controller's update, and
// the steered read of 960 samples through the steering stage (a ratio change is a store there).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "pipeline/drift_controller.h"
#include "pipeline/steered_ring_reader.h"

namespace vellumor {
namespace {

void BM_ControllerUpdate(benchmark::State& state) {
  DriftController controller;
  controller.settle(2000.0);
  double fill = 2000.0;
  for (auto _ : state) {
    fill = fill > 2100.0 ? 1900.0 : fill + 7.0;  // a sawtooth like block-wise writes make
    benchmark::DoNotOptimize(controller.update(fill, 2000.0, 200.0));
  }
}
BENCHMARK(BM_ControllerUpdate)->Unit(benchmark::kNanosecond);

// One tick of one side: a 960-sample write and the steered take, ratio held off unity.
void BM_SteeredTake(benchmark::State& state) {
  const auto ring = std::make_shared<AudioRingBuffer>(240000);
  SteeredRingReader reader(ring);
  std::vector<float> block(960);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 441.0 * double(i) / 48000.0));
  }
  std::vector<float> chunk(960);
  for (int i = 0; i < 8; ++i) {
    ring->write(block, 960);
    reader.take(chunk);
  }
  for (auto _ : state) {
    ring->write(block, 960);
    benchmark::DoNotOptimize(reader.take(chunk));
  }
}
BENCHMARK(BM_SteeredTake)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellumor

BENCHMARK_MAIN();
