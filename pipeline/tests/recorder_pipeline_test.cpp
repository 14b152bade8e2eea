// The mixer and the encoder on a recorder in the simulated world: what reaches standard output and
// standard error, tick by tick.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/chunk_levels.h"
#include "pipeline/stream_decimator.h"
#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kChunkFrames = 960;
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

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// A recording recorder whose ticks the test runs by hand.
class RecorderPipeline : public testing::Test {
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
  void tick() { recorder_->processAudioChunk(); }
  std::vector<Frame> output() const { return framesOf(world_.standardOutput()); }

  sim::SimWorld world_;
  std::shared_ptr<Recorder> recorder_ = Recorder::make(world_.platform());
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
  bool micPasses;
};
struct MixerGateCase {
  std::string name;
  std::vector<GateRun> runs;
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

class MixerGate : public RecorderPipeline, public testing::WithParamInterface<MixerGateCase> {};

TEST_P(MixerGate, MutesTheMicrophoneChunkByChunk) {
  const float thresholdSample = singleSampleAtThreshold();
  int chunkIndex = 0;
  for (const GateRun& run : GetParam().runs) {
    for (int i = 0; i < run.chunks; ++i, ++chunkIndex) {
      std::vector<float> system(kChunkFrames, run.systemLevel);
      if (run.systemLevel < 0) {  // the marker for "exactly at the threshold"
        system.assign(kChunkFrames, 0.0f);
        system[0] = thresholdSample;
        ASSERT_EQ(rootMeanSquare(system), 0.001f);
      }
      feed(system, std::vector<float>(kChunkFrames, 0.5f));
      tick();
      const auto frames = output();
      ASSERT_EQ(frames.size(), static_cast<std::size_t>(chunkIndex + 1) * kOutputFrames);
      // The second half of the chunk is clear of the decimator's filter delay.
      for (std::size_t f = frames.size() - kOutputFrames / 2; f < frames.size(); ++f) {
        if (run.micPasses) {
          ASSERT_GT(frames[f].right, 15000) << "chunk " << chunkIndex << " frame " << f;
        } else {
          ASSERT_EQ(frames[f].right, 0) << "chunk " << chunkIndex << " frame " << f;
        }
      }
    }
  }
}

constexpr float kAtThreshold = -1.0f;

INSTANTIATE_TEST_SUITE_P(
    Sequences, MixerGate,
    testing::Values(MixerGateCase{"OnlyMicrophoneKeepsItOpen", {{0.0f, 30, true}}},
                    MixerGateCase{"SystemExactlyAtThresholdIsSilent", {{kAtThreshold, 30, true}}},
                    MixerGateCase{
                        "OneLoudChunkMutesItAndTheTwentyFiveAfter",
                        {{0.0f, 3, true}, {0.5f, 1, false}, {0.0f, 25, false}, {0.0f, 5, true}}},
                    MixerGateCase{"SpeechDuringHoldoverRestartsIt",
                                  {{0.5f, 1, false},
                                   {0.0f, 10, false},
                                   {0.5f, 1, false},
                                   {0.0f, 25, false},
                                   {0.0f, 3, true}}}),
    [](const testing::TestParamInfo<MixerGateCase>& param) { return param.param.name; });

TEST_F(RecorderPipeline, ReportTicksPrintTheFourLinesInOrder) {
  for (int i = 0; i < 49; ++i) {
    tick();
  }
  EXPECT_EQ(world_.standardError(), "");
  feed(std::vector<float>(2000, 0.5f), {});
  tick();
  for (int i = 0; i < 50; ++i) {
    tick();
  }
  const auto lines = linesOf(world_.standardError());
  ASSERT_EQ(lines.size(), 8u) << world_.standardError();
  EXPECT_EQ(lines[0],
            "DEBUG: Buffer levels - System: 2000 samples (peak: 0.5), Mic: 0 samples (peak: 0.0)");
  EXPECT_EQ(lines[1],
            "DEBUG: L(Sys): 0.5000, R(Mic): 0.0000 | sysRMS: 0.5000, micRMS: 0.0000, gate: CLOSED, "
            "sysActive: 1, sysSilent: 0, gain: 0.00");
  EXPECT_EQ(lines[2], "DEBUG: Output format - 2 channels, interleaved: true, frames: 320");
  EXPECT_EQ(lines[3], "DEBUG: Interleaved data check (first 4 frames):");
  // The 100th chunk: the 1040 samples left after the 50th went out over the next two ticks.
  EXPECT_EQ(lines[4],
            "DEBUG: Buffer levels - System: 0 samples (peak: 0.0), Mic: 0 samples (peak: 0.0)");
  EXPECT_EQ(lines[5],
            "DEBUG: L(Sys): 0.0000, R(Mic): 0.0000 | sysRMS: 0.0000, micRMS: 0.0000, gate: OPEN, "
            "sysActive: 0, sysSilent: 48, gain: 1.00");
  EXPECT_EQ(lines[6], lines[2]);
  EXPECT_EQ(lines[7], lines[3]);
}

// Converts a whole two-channel signal in one piece: what the stream must equal.
std::vector<Frame> convertInOnePiece(const std::vector<float>& left,
                                     const std::vector<float>& right) {
  const auto format = platform::AudioFormat::standard(48000.0, 2);
  auto input = platform::PcmBuffer::create(format, static_cast<std::uint32_t>(left.size()));
  input->setFrameLength(static_cast<std::uint32_t>(left.size()));
  std::copy(left.begin(), left.end(), input->floatChannelData()[0]);
  std::copy(right.begin(), right.end(), input->floatChannelData()[1]);
  StreamDecimator decimator;
  const auto samples = decimator.process(*input);
  std::vector<Frame> frames(samples.size() / 2);
  std::memcpy(frames.data(), samples.data(), samples.size_bytes());
  return frames;
}

// A tone delivered in capture-sized blocks and taken chunk by chunk comes out sample for sample as
// if converted in one piece: nothing duplicated, nothing lost.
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
  const auto reference = convertInOnePiece(tone, std::vector<float>(tone.size(), 0.0f));
  ASSERT_EQ(streamed.size(), kTicks * kOutputFrames);
  ASSERT_GE(reference.size(), streamed.size());
  for (std::size_t i = 0; i < streamed.size(); ++i) {
    ASSERT_EQ(streamed[i].left, reference[i].left) << "frame " << i;
    ASSERT_EQ(streamed[i].right, 0) << "frame " << i;
  }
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
    reference->processAudioChunk();
  }
  EXPECT_EQ(world_.standardOutput().size(), 10 * kOutputBytes);
  EXPECT_EQ(world_.standardOutput(), unlimited.standardOutput());
}

// The timer: first tick at once, then one every 20 ms of virtual time.
TEST_F(RecorderPipeline, TimerTicksAtOnceThenEveryTwentyMilliseconds) {
  recorder_->startProcessingTimer();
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
  recorder_->startProcessingTimer();
  world_.runUntilIdle();
  const std::weak_ptr<Recorder> watch = recorder_;
  recorder_.reset();
  EXPECT_TRUE(watch.expired());
  world_.runFor(200ms);
  EXPECT_EQ(world_.standardOutput().size(), kOutputBytes);
}

}  // namespace
}  // namespace vellumor
