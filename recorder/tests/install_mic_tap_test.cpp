/*
 * Drives the recorder's microphone tap in a simulated world and checks what lands in the
 * microphone ring and on standard error. A test builds a rig from a scenario, sets the recording
 * flag, installs the tap, starts the engine and then advances virtual time. Samples are read back
 * by draining the ring, log lines by filtering on their prefix. Where a test depends on an exact
 * number of blocks, its run time is derived from the block length and the device rate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "capture/tests/tone_continuity.h"
#include "platform/number_format.h"
#include "platform/sim/sim_world.h"
#include "recorder/mic_input.h"
#include "recorder/recorder.h"
#include "testing/text_lines.h"

namespace vellumor {
namespace {

using test::linesOf;

using namespace std::chrono_literals;

// At 48000 Hz one cycle is exactly 48 samples, and the tone lies well below half of the lowest
// rate tested, 16000 Hz.
constexpr double kToneHz = 1000.0;
// The expected tap lines spell out 4096 as text, so a change here has to be made in those strings
// too.
constexpr std::uint32_t kBlockFrames = 4096;

// Keeps the matching lines in log order, so index 0 is the earliest one.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  auto lines = linesOf(text);
  std::erase_if(lines, [&](const std::string& line) { return !line.starts_with(prefix); });
  return lines;
}

// Takes exactly what is available at the call, so the results of successive drains can be joined
// without gaps or repeats. An empty ring gives an empty vector.
std::vector<float> drain(AudioRingBuffer& ring) {
  std::vector<float> samples(std::size_t(ring.availableCount()));
  ring.read(samples, std::int64_t(samples.size()));
  return samples;
}

// The microphone side alone: a recording recorder with its tap on a running engine, no mixer.
struct MicRig {
  explicit MicRig(sim::Scenario scenario)
      : world(std::move(scenario)), recorder(Recorder::make(world.platform())) {}

  // Installs the tap as a main queue item, because the engine is state of that queue, and reads
  // the input format in the same item. The engine starts only once the tap is in place, so the
  // first block already goes through it.
  void startTap() {
    world.platform().dispatch.mainQueue()->sync(
        [this] { recorder->installMicTap(recorder->engine->inputNode().outputFormat(kMicBus)); });
    // A failed ASSERT returns from the enclosing function, which therefore has to return void.
    ASSERT_EQ(recorder->engine->start(), std::nullopt);
  }

  // Declared before the recorder because the recorder is made from this world's platform; members
  // are destroyed in reverse order, so the world also outlives the rig's reference to the
  // recorder.
  sim::SimWorld world;
  std::shared_ptr<Recorder> recorder;
};

sim::Scenario micScenario(double rate, std::uint32_t channels) {
  sim::Scenario scenario;
  scenario.microphone.format = {rate, channels};
  scenario.microphone.blockFrames = kBlockFrames;
  scenario.microphone.signal = sim::Signal::tone(kToneHz, 0.5f);
  return scenario;
}

struct MicFormatCase {
  double rate;
  std::uint32_t channels;
};

// Every block reaches the ring once, as 48000 Hz mono: the count matches what the device
// delivered, the tone has no seam, and the log lines come at their blocks with their number forms.
TEST(MicTapTest, EveryMicrophoneFormatReachesTheRingAt48kHzWithoutSeams) {
  const MicFormatCase cases[] = {{16000.0, 1}, {16000.0, 2}, {44100.0, 1}, {44100.0, 2},
                                 {48000.0, 1}, {48000.0, 2}, {96000.0, 1}, {96000.0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
    MicRig rig(micScenario(c.rate, c.channels));
    rig.recorder->isRecording = true;
    rig.startTap();
    // Just past the 50th block, taking what arrives each second as the mixer would.
    const auto until =
        rig.world.now() + std::chrono::duration_cast<platform::Duration>(
                              std::chrono::duration<double>((50.5 * kBlockFrames) / c.rate));
    std::vector<float> samples;
    while (rig.world.now() < until) {
      // The ring holds 240000 samples, five seconds at 48 kHz, while the 16 kHz cases produce
      // 614400, so it has to be emptied along the way. The last step is shortened to end at the
      // deadline, half a block after the 50th.
      rig.world.runFor(std::min<platform::Duration>(1s, until - rig.world.now()));
      const auto taken = drain(*rig.recorder->micAudioBuffer);
      samples.insert(samples.end(), taken.begin(), taken.end());
    }

    const auto blocks = rig.world.engines().at(0).blocksDelivered;
    ASSERT_EQ(blocks, 50u);
    // Scales the device's frames to the ring's rate: 50 blocks at 44100 Hz are 204800 frames, or
    // about 222911.6 samples at 48 kHz. The tolerance of two samples absorbs such fractions.
    const double expected = double(blocks) * kBlockFrames * 48000.0 / c.rate;
    EXPECT_NEAR(double(samples.size()), expected, 2.0);
    EXPECT_EQ(test::firstToneBreak(samples, kToneHz, 48000.0, 512, 0.01), std::nullopt);
    if (c.rate == 48000.0) {
      // Without a rate change the samples arrive bit for bit, so exact equality holds, for two
      // channels as well. Index 1 is used because the tone is zero at index 0.
      EXPECT_EQ(samples[1], float(0.5 * std::sin(2.0 * std::numbers::pi * kToneHz / 48000.0)));
    }

    const auto& log = rig.world.standardError();
    const std::string rate = platform::formatShortest(c.rate);
    const auto tapLines = linesStartingWith(log, "DEBUG: Tap #");
    ASSERT_EQ(tapLines.size(), 2u);
    EXPECT_TRUE(
        tapLines[0].starts_with("DEBUG: Tap #25 - Input: 4096 frames @ " + rate + "Hz, Peak: 0."))
        << tapLines[0];
    EXPECT_TRUE(tapLines[1].starts_with("DEBUG: Tap #50 - Input: 4096 frames @ ")) << tapLines[1];
    const auto initializing = linesStartingWith(log, "DEBUG: Initializing Mic Converter: ");
    const auto converted = linesStartingWith(log, "DEBUG: Converted: ");
    if (c.rate == 48000.0) {
      EXPECT_TRUE(initializing.empty());
      EXPECT_TRUE(converted.empty());
    } else {
      EXPECT_EQ(initializing, std::vector<std::string>{
                                  "DEBUG: Initializing Mic Converter: " + rate + "Hz -> 48000Hz"});
      // Two tap lines but only one conversion line are expected over the 50 blocks.
      ASSERT_EQ(converted.size(), 1u);
      EXPECT_TRUE(converted[0].find(" frames @ 48000Hz, Peak: 0.") != std::string::npos)
          << converted[0];
    }
    EXPECT_TRUE(linesStartingWith(log, "ERROR: ").empty());
  }
}

// Stands in for the microphone converter with a fixed answer to every conversion.
class ScriptedConverter final : public platform::AudioConverter {
 public:
  ScriptedConverter(platform::AudioFormat input, platform::ConverterOutputStatus status,
                    std::uint32_t frames, std::optional<platform::Error> error)
      : input_(input), status_(status), frames_(frames), error_(std::move(error)) {}
  const platform::AudioFormat& inputFormat() const override { return input_; }
  const platform::AudioFormat& outputFormat() const override { return output_; }
  platform::ConverterOutputStatus convert(platform::PcmBuffer& output,
                                          std::optional<platform::Error>& error,
                                          const platform::ConverterInputBlock&) override {
    // The length is set first because the fill below takes its count from it; with zero frames
    // nothing is written. The input block is never called.
    output.setFrameLength(frames_);
    std::fill_n(output.floatChannelData()[0], output.frameLength(), kConverted);
    error = error_;
    return status_;
  }
  // The microphone's tone starts at zero, so 0.25 in the ring's first sample can only have come
  // from this converter.
  static constexpr float kConverted = 0.25f;

 private:
  platform::AudioFormat input_;
  platform::AudioFormat output_ = platform::AudioFormat::standard(48000.0, 1);
  platform::ConverterOutputStatus status_;
  std::uint32_t frames_;
  std::optional<platform::Error> error_;
};

// Status and error are set independently, so a case can pair an ordinary status with an error
// object.
struct ConversionOutcomeCase {
  std::string name;
  platform::ConverterOutputStatus status;
  std::uint32_t frames;
  std::optional<platform::Error> error;
  std::size_t written;    // the converter's samples reaching the ring from the one block
  std::string errorLine;  // empty: none
};

// What one block leaves in the ring and the log for each answer of the converter.
TEST(MicTapTest, EachConversionOutcomeHandsOverTheRightSamples) {
  using Status = platform::ConverterOutputStatus;
  // The three statuses other than error hand over whatever frames were filled, even at end of
  // stream. Either an error status or an error object is enough to drop the block: the last case
  // fills 100 frames and still expects none in the ring. Without an error object the message reads
  // "unknown".
  const ConversionOutcomeCase cases[] = {
      {"ran dry with frames", Status::inputRanDry, 100, std::nullopt, 100, ""},
      {"ran dry with nothing", Status::inputRanDry, 0, std::nullopt, 0, ""},
      {"output full", Status::haveData, 200, std::nullopt, 200, ""},
      {"end of stream", Status::endOfStream, 50, std::nullopt, 50, ""},
      // A failed conversion drops its block: samples at the microphone's own rate would play
      // at the wrong speed among the 48 kHz ones.
      {"error status", Status::error, 0, std::nullopt, 0,
       "ERROR: Mic conversion failed: unknown, Status: 3"},
      {"error object", Status::inputRanDry, 100, platform::Error{"AVFoundation", -50, "Bad input"},
       0, "ERROR: Mic conversion failed: Bad input, Status: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MicRig rig(micScenario(16000.0, 1));
    // Put in place before the first block, with the microphone's own format as its input. The
    // exact log comparison below also shows that no other converter was set up, since that would
    // print an initializing line.
    rig.recorder->micConverter = std::make_unique<ScriptedConverter>(
        platform::AudioFormat::standard(16000.0, 1), c.status, c.frames, c.error);
    rig.recorder->isRecording = true;
    rig.startTap();
    // One block lasts 4096 / 16000 = 0.256 s, so 0.384 s covers the first block and ends before
    // the second at 0.512 s.
    rig.world.runFor(std::chrono::duration_cast<platform::Duration>(
        std::chrono::duration<double>(1.5 * kBlockFrames / 16000.0)));
    ASSERT_EQ(rig.world.engines().at(0).blocksDelivered, 1u);

    const auto samples = drain(*rig.recorder->micAudioBuffer);
    ASSERT_EQ(samples.size(), c.written);
    if (!samples.empty()) {
      EXPECT_EQ(samples[0], ScriptedConverter::kConverted);
    }
    EXPECT_EQ(rig.world.standardError(), c.errorLine.empty() ? "" : c.errorLine + "\n");
  }
}

TEST(MicTapTest, BlocksBeforeRecordingAreIgnoredAndNotCounted) {
  MicRig rig(micScenario(16000.0, 1));
  rig.startTap();
  rig.world.runFor(1s);
  // Guards against an empty result: the zero count below means something only if blocks really
  // arrived.
  ASSERT_GT(rig.world.engines().at(0).blocksDelivered, 0u);
  EXPECT_EQ(rig.recorder->micAudioBuffer->availableCount(), 0);
  EXPECT_EQ(rig.world.standardError(), "");

  rig.recorder->isRecording = true;
  // Blocks delivered before recording are subtracted, so the window of 25 block lengths, 6.4 s,
  // must account for exactly 25 more.
  const auto ignored = rig.world.engines().at(0).blocksDelivered;
  rig.world.runFor(std::chrono::duration_cast<platform::Duration>(
      std::chrono::duration<double>(25.0 * kBlockFrames / 16000.0)));
  ASSERT_EQ(rig.world.engines().at(0).blocksDelivered - ignored, 25u);
  const auto tapLines = linesStartingWith(rig.world.standardError(), "DEBUG: Tap #");
  ASSERT_EQ(tapLines.size(), 1u);
  EXPECT_TRUE(tapLines[0].starts_with("DEBUG: Tap #25 ")) << tapLines[0];

  // Once recording stops, blocks are dropped again.
  rig.recorder->isRecording = false;
  // Empties what the recorded blocks left behind, so a zero count after the next second shows that
  // nothing new was written.
  drain(*rig.recorder->micAudioBuffer);
  rig.world.runFor(1s);
  EXPECT_EQ(rig.recorder->micAudioBuffer->availableCount(), 0);
}

TEST(MicTapTest, AGoneRecorderDropsItsBlocks) {
  MicRig rig(micScenario(44100.0, 1));
  rig.recorder->isRecording = true;
  rig.startTap();
  auto engine = rig.recorder->engine;  // the engine outlives the recorder, its tap still set
  // Recording is still on, so the flag cannot be what stops the blocks. A recorder kept alive by
  // its tap would log the setup of its 44.1 kHz converter, which the empty log rules out.
  rig.recorder.reset();
  rig.world.runFor(1s);
  EXPECT_GT(rig.world.engines().at(0).blocksDelivered, 0u);
  EXPECT_EQ(rig.world.standardError(), "");
}

}  // namespace
}  // namespace vellumor
