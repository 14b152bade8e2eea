// One continuous timeline on a real server: a tone played from the first moments of a recording,
// and one played after the default sink has changed, reach the output without a slip of the
// tool's own and at a steady pitch; five tones from the first second come out at the 16-bit
// floor; and how long each side takes from the server to standard output.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/tests/recording_fixture.h"
#include "testing/tone_fit.h"
#include "testing/tone_windows.h"

namespace vellumor {
namespace {

using namespace test;

// The tool's slips that the server does not explain. A private server on a busy machine now and
// then breaks the tone itself (a recording of the same source beside the tool shows where), and
// the tool, which must deliver on time, turns such a stall into a gap of its own: it runs dry
// about where the server broke, and is primed again with room for one more late block, which
// sets its timeline a few tens of milliseconds later than the reference's for the rest of the
// run. So a slip from a quarter second before a break of the server's to a second after it is
// the server's; elsewhere, and in a run where the server never broke, every slip is the tool's.
std::vector<double> slipsOfTheTool(const std::vector<float>& tool,
                                   const std::vector<float>& reference, double frequency) {
  const auto server = slipsIn(reference, frequency);
  std::vector<double> own;
  for (const double slip : slipsIn(tool, frequency)) {
    const auto near = [slip](double serverSlip) {
      return slip > serverSlip - 0.25 && slip < serverSlip + 1.0;
    };
    if (std::none_of(server.begin(), server.end(), near)) own.push_back(slip);
  }
  return own;
}

class TimelineOnAServer : public RecordingTest {
 protected:
  // Records `source` beside the tool, as the server delivers it to any client, at the output's
  // rate, asking for fragments of `fragmentMs`.
  static std::unique_ptr<ToolProcess> recordReference(const std::string& source,
                                                      int fragmentMs = 20) {
    return std::make_unique<ToolProcess>(std::vector<std::string>{
        "/usr/bin/parec", "--raw", "--device=" + source, "--format=s16le", "--rate=16000",
        "--channels=2", "--latency-msec=" + std::to_string(fragmentMs)});
  }

  void expectNoSlipOfTheTool(Channel channel, ToolProcess& reference, double frequency) {
    const auto samples = channelOf(tool->samples(), channel);
    ASSERT_GT(toneAmplitude(tail(samples, 8000), frequency, kOutputRate), 0.1);
    const auto served = channelOf(reference.samples(), kSystem);
    EXPECT_EQ(slipsOfTheTool(samples, served, frequency), std::vector<double>{})
        << "the server's own slips: " << ::testing::PrintToString(slipsIn(served, frequency))
        << "\n"
        << tool->stderrText();
  }

  // A 20 s tone into the device from the moment recording has started: no slip, and from 2 s
  // after it is first heard its frequency over every 100 ms stays within a 60 ppm band, unless the
  // server itself broke the tone.
  void expectToneFromTheFirstMomentsNeverSlips(const char* sink, const std::string& source,
                                               Channel channel, double frequency) {
    const auto reference = recordReference(source);
    server.playTone(sink, frequency, 0.5, 20.0);
    std::this_thread::sleep_for(19s);
    expectNoSlipOfTheTool(channel, *reference, frequency);
    if (!slipsIn(channelOf(reference->samples(), kSystem), frequency).empty()) return;
    ToneWindows tone(frequency);
    for (const float sample : channelOf(tool->samples(), channel)) tone.add(sample);
    const auto audible = tone.firstAudible(0.25);
    ASSERT_TRUE(audible.has_value());
    // 2 s of 10 ms windows, and the tone's fade-out left out.
    auto offsets = tone.frequencyOffsets(*audible + 200, 10);
    ASSERT_GT(offsets.size(), 20u);
    offsets.resize(offsets.size() - 10);
    const auto [lowest, highest] = std::minmax_element(offsets.begin(), offsets.end());
    std::printf("frequency from 2 s on: %+.1f .. %+.1f ppm\n", *lowest * 1e6, *highest * 1e6);
    EXPECT_LE((*highest - *lowest) * 1e6, 60.0) << tool->stderrText();
  }
};

TEST_P(TimelineOnAServer, ToneOnTheSpeakerFromTheFirstMomentsNeverSlips) {
  expectToneFromTheFirstMomentsNeverSlips(kSpeakerSink, std::string(kSpeakerSink) + ".monitor",
                                          kSystem, 440.0);
}

TEST_P(TimelineOnAServer, ToneOnTheMicrophoneFromTheFirstMomentsNeverSlips) {
  expectToneFromTheFirstMomentsNeverSlips(kMicrophoneFeedSink, kMicrophoneSource, kMicrophone,
                                          317.0);
}

// The fit of `tones` over the 3 s of `channel` from a tenth of a second after they are first heard.
std::optional<double> fiveToneSnr(const std::vector<float>& channel,
                                  const std::vector<double>& tones) {
  ToneWindows lowest(tones.front());
  for (const float sample : channel) lowest.add(sample);
  const auto audible = lowest.firstAudible(0.05);
  const auto length = std::size_t(3 * kOutputRate);
  if (!audible) return std::nullopt;
  const std::size_t from = (*audible + 10) * ToneWindows::kWindow;
  if (channel.size() < from + length) return std::nullopt;
  return toneFitSnr(std::span(channel).subspan(from, length), tones, kOutputRate);
}

// Five tones played into the speaker from 1 s into a recording fit at fixed frequencies close to
// the 16-bit floor (85 dB for them) over the 3 s from a tenth of a second after they are first
// heard: nothing in the first seconds (the join, a start-up burst, the steering) bends or breaks
// them. Unless the server broke them itself: a recording beside the tool shows it.
TEST_P(TimelineOnAServer, FiveTonesFromTheFirstSecondFitAtTheSixteenBitFloor) {
  const std::vector<double> tones = {250.0, 730.0, 1330.0, 2150.0, 3370.0};
  std::this_thread::sleep_for(1s);
  const auto reference = recordReference(std::string(kSpeakerSink) + ".monitor");
  server.playTones(kSpeakerSink, tones, 0.1, 5.0);
  std::this_thread::sleep_for(5s);
  const auto snr = fiveToneSnr(channelOf(tool->samples(), kSystem), tones);
  const auto served = fiveToneSnr(channelOf(reference->samples(), kSystem), tones);
  ASSERT_TRUE(snr.has_value() && served.has_value());
  std::printf("five tones over 3 s: %.1f dB (beside the tool: %.1f dB)\n", *snr, *served);
  if (*served < 80.0) return;
  EXPECT_GE(*snr, 80.0) << tool->stderrText();
}

// Bursts of a 1 kHz tone, 2 ms long, every half second, at 48000 Hz.
std::vector<float> burstTrain(int bursts) {
  std::vector<float> samples(std::size_t(bursts) * 24000);
  for (std::size_t burst = 0; burst < std::size_t(bursts); ++burst) {
    for (std::size_t n = 0; n < 96; ++n) {
      samples[burst * 24000 + n] =
          0.5f * float(std::sin(2.0 * std::numbers::pi * 1000.0 * double(n) / 48000.0));
    }
  }
  return samples;
}

// The frames at which a burst begins in one output channel: the first loud one after 0.2 s of
// quiet.
std::vector<std::size_t> burstOnsets(const std::vector<float>& channel) {
  constexpr std::size_t kQuiet = 3200;
  std::vector<std::size_t> onsets;
  std::size_t quietSince = 0;
  for (std::size_t frame = 0; frame < channel.size(); ++frame) {
    if (std::fabs(channel[frame]) < 0.1f) continue;
    if (frame - quietSince >= kQuiet) onsets.push_back(frame);
    quietSince = frame;
  }
  return onsets;
}

// How long after the server had a device's sample it leaves the tool, each side: bursts played
// into the device reach the tool's output this long after a reader of 5 ms fragments beside it
// had them. Reported; bounded only against a side that lags by whole blocks.
TEST_P(TimelineOnAServer, LatencyOfEachSideFromTheServerToStandardOutput) {
  struct Side {
    const char* sink;
    std::string source;
    Channel channel;
    const char* name;
  };
  for (const Side& side :
       {Side{kSpeakerSink, std::string(kSpeakerSink) + ".monitor", kSystem, "system"},
        Side{kMicrophoneFeedSink, kMicrophoneSource, kMicrophone, "microphone"}}) {
    const auto reference = recordReference(side.source, 5);
    std::this_thread::sleep_for(500ms);
    server.playSamples(side.sink, burstTrain(10));
    // The last burst, and the half second after it that the speech gate holds the microphone.
    std::this_thread::sleep_for(6s);
    const auto served = burstOnsets(channelOf(reference->samples(), kSystem));
    const auto heard = burstOnsets(channelOf(tool->samples(), side.channel));
    // Paired from the last: the reference may have missed the first.
    std::vector<double> latencies;
    for (std::size_t k = 1; k <= std::min(served.size(), heard.size()); ++k) {
      const auto toolAt = tool->arrivalOf(heard[heard.size() - k] * 4 + 3);
      const auto serverAt = reference->arrivalOf(served[served.size() - k] * 4 + 3);
      if (!toolAt || !serverAt) continue;
      latencies.push_back(std::chrono::duration<double, std::milli>(*toolAt - *serverAt).count());
    }
    ASSERT_GE(latencies.size(), 8u) << side.name;
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies[latencies.size() / 2];
    std::printf("%s side: %.1f ms after a 5 ms reader (median of %zu bursts, %.1f..%.1f)\n",
                side.name, median, latencies.size(), latencies.front(), latencies.back());
    std::fflush(stdout);  // before the next side's reader is forked with a copy of the buffer
    EXPECT_LT(median, 150.0) << side.name;
  }
}

TEST_P(TimelineOnAServer, ToneOnANewDefaultSinkNeverSlips) {
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(
      server.pactl("load-module module-null-sink sink_name=headphones rate=44100 channels=2"));
  ASSERT_TRUE(server.pactl("set-default-sink headphones"));
  // The move to the new sink may restart the capture for its format, which is allowed one splice;
  // what is judged is the new sink's audio once the capture runs there.
  tool->waitForStderr("tap format changed", 3s);
  const auto reference = recordReference("headphones.monitor");
  server.playTone("headphones", 440.0, 0.5, 8.0);
  std::this_thread::sleep_for(7s);
  expectNoSlipOfTheTool(kSystem, *reference, 440.0);
}

INSTANTIATE_TEST_SUITE_P(Servers, TimelineOnAServer, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor
