// The mixer and the encoder on a recorder in the simulated world: what reaches standard output and
// standard error, tick by tick.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "capture/tests/tone_continuity.h"
#include "pipeline/chunk_levels.h"
#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"
#include "testing/text_lines.h"

namespace vellumor {
namespace {

using test::linesOf;

using namespace std::chrono_literals;

constexpr std::size_t kOutputFrames = 320;
constexpr std::size_t kOutputBytes = kOutputFrames * 4;

struct Frame {
  std::int16_t left;
  std::int16_t right;
};

std::vector<Frame> framesOf(const std::string& bytes) {
  std::vector<Frame> frames(bytes.size() / 4);
  std::memcpy(frames.data(), bytes.data(), frames.size() * 4);  // the test host is little-endian
  return frames;
}

std::vector<float> sine(std::size_t count, double frequencyHz, float amplitude,
                        std::size_t firstIndex = 0) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double phase =
        2.0 * std::numbers::pi * frequencyHz * static_cast<double>(firstIndex + i) / 48000.0;
    samples[i] = amplitude * static_cast<float>(std::sin(phase));
  }
  return samples;
}

// A recording recorder whose ticks the test runs by hand.
class RecorderPipeline : public ::testing::Test {
 protected:
  explicit RecorderPipeline(sim::Scenario scenario = {}) : world_(std::move(scenario)) {
    recorder_->isRecording = true;
  }

  void feed(const std::vector<float>& system, const std::vector<float>& mic) {
    recorder_->systemAudioBuffer->write(system, static_cast<std::int64_t>(system.size()));
    recorder_->micAudioBuffer->write(mic, static_cast<std::int64_t>(mic.size()));
  }
  void feedLevels(float systemLevel, float micLevel) {
    feed(std::vector<float>(kChunkFrames, systemLevel), std::vector<float>(kChunkFrames, micLevel));
  }
  // As the timer would: an item of the timer queue.
  void tick() {
    recorder_->timerQueue->sync([this] { recorder_->processAudioChunk(); });
  }
  void startTimer() {
    world_.platform().dispatch.mainQueue()->sync([this] { recorder_->startProcessingTimer(); });
  }
  std::vector<Frame> output() const {
    return framesOf(world_.standardOutput().substr(outputBefore_));
  }
  std::string errorOutput() const { return world_.standardError().substr(errorBefore_); }

  // Feeds silence chunk by chunk until both readers have primed; output and error output from
  // then on are what the test sees. A chunk written before each tick then leaves a fixed number of
  // ticks later.
  void primeBothSides() {
    while (!recorder_->systemReader.running() || !recorder_->micReader.running()) {
      feedLevels(0.0f, 0.0f);
      tick();
    }
    outputBefore_ = world_.standardOutput().size();
    errorBefore_ = world_.standardError().size();
  }

  sim::SimWorld world_;
  std::shared_ptr<Recorder> recorder_ = Recorder::make(world_.platform());
  std::size_t outputBefore_ = 0;
  std::size_t errorBefore_ = 0;
};

TEST_F(RecorderPipeline, SilentTicksWriteWholeChunksOfZeros) {
  for (int i = 0; i < 5; ++i) {
    tick();
  }
  EXPECT_EQ(world_.standardOutput(), std::string(5 * kOutputBytes, '\0'));
  EXPECT_EQ(recorder_->systemSilentChunks, 5);
  EXPECT_EQ(world_.standardError(), "");
}

TEST_F(RecorderPipeline, NothingHappensWhileNotRecording) {
  feedLevels(0.5f, 0.5f);
  recorder_->isRecording = false;
  tick();
  EXPECT_EQ(recorder_->chunkCounter, 0);
  EXPECT_EQ(recorder_->systemAudioBuffer->availableCount(), 960);
  EXPECT_EQ(recorder_->micAudioBuffer->availableCount(), 960);
  EXPECT_EQ(world_.standardOutput(), "");
}

// Which channel carries sound decides which bytes of each frame are non-zero; the sign survives.
TEST_F(RecorderPipeline, ChannelsKeepTheirPlaceAndSign) {
  struct Case {
    float systemLevel;
    float micLevel;
  };
  // Positive, then negative levels; the system side alone mutes the microphone anyway, so the mic
  // case runs with a silent system side.
  const Case cases[] = {{0.5f, 0.0f}, {0.0f, 0.5f}, {-0.5f, 0.0f}, {0.0f, -0.5f}};
  std::size_t frameOffset = 0;
  for (const Case& c : cases) {
    for (int i = 0; i < 30; ++i) {
      feedLevels(c.systemLevel, c.micLevel);
      tick();
    }
    const auto frames = output();
    ASSERT_EQ(frames.size(), frameOffset + 30 * kOutputFrames);
    // The last chunk of each run is past the converter's transients.
    for (std::size_t i = frames.size() - kOutputFrames; i < frames.size(); ++i) {
      const auto expectSide = [&](std::int16_t sample, float level) {
        if (level > 0) {
          EXPECT_GT(sample, 16000) << "frame " << i;
        } else if (level < 0) {
          EXPECT_LT(sample, -16000) << "frame " << i;
        } else {
          EXPECT_EQ(sample, 0) << "frame " << i;
        }
      };
      expectSide(frames[i].left, c.systemLevel);
      expectSide(frames[i].right, c.micLevel);
    }
    frameOffset = frames.size();
    // A gate closed by the system side would mute the next microphone case: let it reopen.
    for (int i = 0; i < 26; ++i) {
      feedLevels(0.0f, 0.0f);
      tick();
    }
    frameOffset += 26 * kOutputFrames;
  }
}

TEST_F(RecorderPipeline, FullScaleSineReachesSixteenBitFullScale) {
  for (std::size_t i = 0; i < 20; ++i) {
    feed(sine(kChunkFrames, 1000.0, 1.0f, i * kChunkFrames), std::vector<float>(kChunkFrames));
    tick();
  }
  std::int16_t lowest = 0;
  std::int16_t highest = 0;
  for (const Frame& frame : output()) {
    lowest = std::min(lowest, frame.left);
    highest = std::max(highest, frame.left);
  }
  EXPECT_GE(highest, 32000);
  EXPECT_LE(lowest, -32000);
}

// The speech gate seen on the wire: for each chunk, is the microphone (a steady 0.5) audible?
struct GateRun {
  float systemLevel;
  int chunks;
};
struct MixerGateCase {
  std::string name;
  std::vector<GateRun> runs;
  // Per tick from the first chunk's: P when the microphone passes, M when muted. Each chunk
  // leaves two ticks after it was written and a little into the next tick (the readers' 2 ms
  // margin and resampling delay), so a loud chunk is loud in two ticks: the gate closes with the
  // first and holds for 25 after the second.
  std::string onTheWire;
};

// One sample at this value and 959 zeros make an RMS exactly at the float nearest 0.001.
float singleSampleAtThreshold() {
  std::vector<float> chunk(kChunkFrames, 0.0f);
  chunk[0] = 0.001f * std::sqrt(960.0f);
  for (int step = 0; step < 100 && rootMeanSquare(chunk) != 0.001f; ++step) {
    chunk[0] = std::nextafter(chunk[0], rootMeanSquare(chunk) < 0.001f ? 1.0f : 0.0f);
  }
  return chunk[0];
}

class MixerGate : public RecorderPipeline, public ::testing::WithParamInterface<MixerGateCase> {};

TEST_P(MixerGate, MutesTheMicrophoneChunkByChunk) {
  const float thresholdSample = singleSampleAtThreshold();
  primeBothSides();
  int chunkIndex = 0;
  std::string seen;
  for (const GateRun& run : GetParam().runs) {
    for (int i = 0; i < run.chunks; ++i, ++chunkIndex) {
      // Whole cycles of a tone rather than a constant: a step would ring through the readers'
      // resampling filter into the neighbouring chunks.
      std::vector<float> system = sine(kChunkFrames, 1000.0, run.systemLevel);
      if (run.systemLevel < 0) {  // the marker for "exactly at the threshold"
        system.assign(kChunkFrames, 0.0f);
        system[0] = thresholdSample;
        ASSERT_EQ(rootMeanSquare(system), 0.001f);
      }
      feed(system, std::vector<float>(kChunkFrames, 0.5f));
      tick();
    }
  }
  for (int i = 0; i < 10; ++i) {
    feed(std::vector<float>(kChunkFrames, 0.0f), std::vector<float>(kChunkFrames, 0.5f));
    tick();
  }
  const auto frames = output();
  for (std::size_t chunk = 0; chunk + 1 < frames.size() / kOutputFrames; ++chunk) {
    // The second half of the chunk is clear of the converter's filter delay.
    const auto half = frames.begin() + std::ptrdiff_t(chunk * kOutputFrames + kOutputFrames / 2);
    const auto end = half + kOutputFrames / 2;
    const bool passes = std::all_of(half, end, [](Frame f) { return f.right > 15000; });
    const bool muted = std::all_of(half, end, [](Frame f) { return f.right == 0; });
    seen += passes ? 'P' : muted ? 'M' : '?';
  }
  EXPECT_EQ(seen.substr(2, GetParam().onTheWire.size()), GetParam().onTheWire);
}

constexpr float kAtThreshold = -1.0f;

INSTANTIATE_TEST_SUITE_P(
    Sequences, MixerGate,
    ::testing::Values(
        MixerGateCase{"OnlyMicrophoneKeepsItOpen", {{0.0f, 30}}, std::string(30, 'P')},
        MixerGateCase{
            "SystemExactlyAtThresholdIsSilent", {{kAtThreshold, 30}}, std::string(30, 'P')},
        MixerGateCase{"OneLoudChunkMutesItAndTheTwentyFiveAfter",
                      {{0.0f, 3}, {0.5f, 1}, {0.0f, 30}},
                      "PPP" + std::string(2 + 25, 'M') + "PPPP"},
        MixerGateCase{"SpeechDuringHoldoverRestartsIt",
                      {{0.5f, 1}, {0.0f, 10}, {0.5f, 1}, {0.0f, 30}},
                      std::string(2 + 9 + 2 + 25, 'M') + "PPPP"}),
    [](const ::testing::TestParamInfo<MixerGateCase>& param) { return param.param.name; });

// The 50th tick reports the levels, the steering and the gate, then the encoder's two lines. A
// side that has delivered less than its priming level keeps it all: nothing is taken yet.
TEST_F(RecorderPipeline, ReportTicksPrintTheirLinesInOrder) {
  for (int i = 0; i < 49; ++i) {
    tick();
  }
  EXPECT_EQ(world_.standardError(), "");
  feed(std::vector<float>(2000, 0.5f), {});
  tick();
  const auto lines = linesOf(world_.standardError());
  ASSERT_EQ(lines.size(), 5u) << world_.standardError();
  EXPECT_EQ(lines[0],
            "DEBUG: Buffer levels - System: 2000 samples (peak: 0.0), Mic: 0 samples (peak: 0.0)");
  // Priming level for 2000-sample blocks: 960 + 2 x 2000 + 96 = 5056 samples, a mean of 94.5 ms.
  EXPECT_EQ(lines[1],
            "DEBUG: Steering - System: clock 0.0 ppm, fill 41.7 ms (target 94.5 ms), Mic: clock "
            "0.0 ppm, fill 0.0 ms (target 22.0 ms)");
  EXPECT_EQ(lines[2],
            "DEBUG: L(Sys): 0.0000, R(Mic): 0.0000 | sysRMS: 0.0000, micRMS: 0.0000, gate: OPEN, "
            "sysActive: 0, sysSilent: 50, gain: 1.00");
  EXPECT_EQ(lines[3], "DEBUG: Output format - 2 channels, interleaved: true, frames: 320");
  EXPECT_EQ(lines[4], "DEBUG: Interleaved data check (first 4 frames):");
}

// A tone delivered in capture-sized blocks and taken chunk by chunk comes out as one unbroken
// tone once the side has primed: nothing duplicated, nothing lost, no zeros spliced in.
TEST_F(RecorderPipeline, LongToneThroughTheRingsIsContinuous) {
  constexpr std::size_t kTicks = 150;
  constexpr std::size_t kBlock = 512;
  // The system side carries the tone, so the gate mutes the (silent) microphone: left is tested.
  const auto tone = sine(kTicks * kChunkFrames, 441.0, 0.8f);
  std::size_t delivered = 0;
  for (std::size_t t = 0; t < kTicks; ++t) {
    // Deliver whole blocks until this tick's chunk is complete, as a capture thread would.
    while (delivered < (t + 1) * kChunkFrames) {
      const std::size_t count = std::min(kBlock, tone.size() - delivered);
      const std::vector<float> block(tone.begin() + static_cast<std::ptrdiff_t>(delivered),
                                     tone.begin() + static_cast<std::ptrdiff_t>(delivered + count));
      recorder_->systemAudioBuffer->write(block, static_cast<std::int64_t>(count));
      delivered += count;
    }
    tick();
  }
  const auto streamed = output();
  ASSERT_EQ(streamed.size(), kTicks * kOutputFrames);
  std::vector<float> left;
  for (const Frame& frame : streamed) {
    left.push_back(float(frame.left) / 32768.0f);
    ASSERT_EQ(frame.right, 0);
  }
  const auto audible = std::find_if(left.begin(), left.end(), [](float v) { return v > 0.5f; });
  ASSERT_NE(audible, left.end());
  const auto from = std::size_t(audible - left.begin()) + 40;
  EXPECT_EQ(test::firstToneBreak(left, 441.0, 16000.0, from, 0.01), std::nullopt);
  EXPECT_LT(from, 10 * kOutputFrames);  // primed within the first ten ticks
}

class ShortWritingStdout : public RecorderPipeline {
 protected:
  ShortWritingStdout() : RecorderPipeline(limitedScenario()) {}
  static sim::Scenario limitedScenario() {
    sim::Scenario scenario;
    scenario.stdoutMaxBytesPerWrite = 100;
    return scenario;
  }
};

TEST_F(ShortWritingStdout, ShortWritesAreContinuedToWholeChunks) {
  for (std::size_t i = 0; i < 10; ++i) {
    feed(sine(kChunkFrames, 700.0, 0.3f, i * kChunkFrames), {});
    tick();
  }
  sim::SimWorld unlimited{sim::Scenario{}};
  const auto reference = Recorder::make(unlimited.platform());
  reference->isRecording = true;
  for (std::size_t i = 0; i < 10; ++i) {
    const auto samples = sine(kChunkFrames, 700.0, 0.3f, i * kChunkFrames);
    reference->systemAudioBuffer->write(samples, static_cast<std::int64_t>(samples.size()));
    reference->timerQueue->sync([&] { reference->processAudioChunk(); });
  }
  EXPECT_EQ(world_.standardOutput().size(), 10 * kOutputBytes);
  EXPECT_EQ(world_.standardOutput(), unlimited.standardOutput());
}

// The timer: first tick at once, then one every 20 ms of virtual time.
TEST_F(RecorderPipeline, TimerTicksAtOnceThenEveryTwentyMilliseconds) {
  startTimer();
  world_.runUntilIdle();
  EXPECT_EQ(world_.standardOutput().size(), kOutputBytes);
  world_.runFor(19ms);
  EXPECT_EQ(world_.standardOutput().size(), kOutputBytes);
  world_.runFor(1ms);
  EXPECT_EQ(world_.standardOutput().size(), 2 * kOutputBytes);
  world_.runFor(980ms);
  EXPECT_EQ(recorder_->chunkCounter, 51);
  EXPECT_EQ(world_.standardOutput().size(), 51 * kOutputBytes);
}

TEST_F(RecorderPipeline, TimerDoesNotKeepTheRecorderAlive) {
  startTimer();
  world_.runUntilIdle();
  const std::weak_ptr<Recorder> watch = recorder_;
  recorder_.reset();
  EXPECT_TRUE(watch.expired());
  world_.runFor(200ms);
  EXPECT_EQ(world_.standardOutput().size(), kOutputBytes);
}

}  // namespace
}  // namespace vellumor
