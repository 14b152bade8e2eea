// Cost of one 20 ms tick: steered ring reads on a real serial queue, levels, speech gate, mixing,
// the 48000 -> 16000 conversion and the write of 1280 bytes to /dev/null. Both sides are primed
// and steered before the timing starts. The CPU column is the whole process's: the ring reads run
// on the buffer queue's thread.
//
// BM_PipelineTick runs the ticks back to back, with everything they touch in the caches.
// BM_PipelineTickColdCaches sweeps 64 MiB (twice this machine's last-level cache) between ticks,
// untimed, as the 20 ms of other work between two ticks of the real stream do.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/posix/posix_runtime.h"
#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"

namespace vellumor {
namespace {

// Both output streams go to /dev/null, through real write calls.
class NullOutput final : public platform::ProcessServices {
 public:
  NullOutput() : fd_(::open("/dev/null", O_WRONLY)) {}
  ~NullOutput() override { ::close(fd_); }

  void writeStderrLine(std::string_view line) override {
    benchmark::DoNotOptimize(::write(fd_, line.data(), line.size()));
  }
  platform::WriteOutcome write(int, const std::byte* data, std::size_t size) override {
    const ssize_t written = ::write(fd_, data, size);
    return {written > 0 ? static_cast<std::size_t>(written) : 0, written < 0 ? errno : 0};
  }
  [[noreturn]] void exit(int status) override { std::_Exit(status); }
  void handleInterrupts(platform::Task) override {}

 private:
  int fd_;
};

std::vector<float> tone(double frequencyHz, float amplitude) {
  std::vector<float> samples(960);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequencyHz *
                                                         static_cast<double>(i) / 48000.0));
  }
  return samples;
}

// Arg 0: the system side is silent (gate open); arg 1: it carries a tone (gate closed).
void runTicks(benchmark::State& state, bool coldCaches) {
  platform::posix::PosixRuntime runtime;
  NullOutput output;
  // Only the engine factory (used once, at construction) comes from the simulated world.
  sim::SimWorld world{sim::Scenario{}};
  const platform::Platform& simulated = world.platform();
  const platform::Platform platform{runtime.dispatch(),     output,
                                    runtime.system(),       simulated.microphonePermission,
                                    simulated.audioEngines, simulated.notifications,
                                    simulated.coreAudio,    simulated.screenCapture};
  const auto recorder = Recorder::make(platform);
  recorder->isRecording = true;
  const auto system = tone(440.0, state.range(0) == 0 ? 0.0f : 0.5f);
  const auto mic = tone(300.0, 0.3f);
  const auto tick = [&] {
    // What the capture sides deliver per tick; in the product these writes run on bufferQueue.
    recorder->systemAudioBuffer->write(system, 960);
    recorder->micAudioBuffer->write(mic, 960);
    recorder->processAudioChunk();
  };
  // The whole run is one item of the timer queue, so that no hop onto it is measured.
  recorder->timerQueue->sync([&] {
    for (int warmUp = 0; warmUp < 50; ++warmUp) tick();
    if (!recorder->systemReader.running() || !recorder->micReader.running()) {
      state.SkipWithError("the sides were not primed");
    }
    std::vector<char> sweep(coldCaches ? std::size_t{64} << 20 : 0);
    for (auto _ : state) {
      if (coldCaches) {
        state.PauseTiming();
        for (std::size_t i = 0; i < sweep.size(); i += 64) ++sweep[i];
        benchmark::DoNotOptimize(sweep.data());
        state.ResumeTiming();
      }
      tick();
    }
  });
  // Seconds per chunk x 50 chunks/s x 100: the share of one core the real-time stream needs.
  state.counters["cpu_percent_at_50_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 5000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PipelineTick(benchmark::State& state) { runTicks(state, false); }
void BM_PipelineTickColdCaches(benchmark::State& state) { runTicks(state, true); }

BENCHMARK(BM_PipelineTick)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
// A fixed count: each sweep takes far longer than the tick it precedes.
BENCHMARK(BM_PipelineTickColdCaches)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(500)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellumor

BENCHMARK_MAIN();
