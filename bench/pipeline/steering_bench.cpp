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
  double now = 0.0;
  double read = 0.0;
  for (int block = 0; block < 8; ++block) controller.stamped(0.02 * block, 960.0 * block);
  controller.settle(now, read, 2000.0, 960.0);
  for (auto _ : state) {
    now += 0.02;
    read += 960.0;
    controller.stamped(now, read + 2000.0);
    benchmark::DoNotOptimize(controller.update(now, read, 2000.0));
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
  double now = 0.0;
  for (int i = 0; i < 8; ++i, now += 0.02) {
    ring->write(block, 960);
    reader.take(chunk, now);
  }
  for (auto _ : state) {
    ring->write(block, 960);
    benchmark::DoNotOptimize(reader.take(chunk, now));
    now += 0.02;
  }
}
BENCHMARK(BM_SteeredTake)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellumor

BENCHMARK_MAIN();
