#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/linux/tests/private_pulse_server.h"
#include "platform/linux/tests/server_kinds.h"
#include "platform/linux/tests/signal_analysis.h"
#include "platform/linux/tests/test_support.h"
#include "platform/linux/tests/tool_process.h"

namespace vellumor::test {

using namespace std::chrono_literals;

inline constexpr double kOutputRate = 16000.0;
inline constexpr std::size_t kChunkFrames = 320;  // one 20 ms chunk of the output
inline constexpr std::size_t kBytesPerFrame = 4;

enum Channel { kSystem = 0, kMicrophone = 1 };

// One channel of the interleaved output, scaled to [-1, 1).
inline std::vector<float> channelOf(const std::vector<std::int16_t>& samples, Channel channel) {
  std::vector<float> out;
  for (std::size_t frame = 0; frame < samples.size() / 2; ++frame) {
    out.push_back(static_cast<float>(samples[frame * 2 + channel]) / 32768.0f);
  }
  return out;
}

// Places where a pure tone at `frequency` breaks (y[k+1] + y[k-1] = 2 cos(w) y[k] missed by more
// than a hundredth of full scale) between its first and its last audible frame, its fades left
// out; in seconds from the first audible frame.
inline std::vector<double> slipsIn(const std::vector<float>& samples, double frequency) {
  const auto audible = [](float sample) { return std::fabs(sample) > 0.2f; };
  const auto first = std::find_if(samples.begin(), samples.end(), audible);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), audible);
  std::vector<double> slips;
  if (first == samples.end()) return slips;
  const auto onset = std::size_t(first - samples.begin());
  const auto until = samples.size() - std::size_t(last - samples.rbegin()) - 800;
  const double twoCos = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / kOutputRate);
  for (std::size_t k = onset + 800; k + 1 < until; ++k) {
    if (std::fabs(samples[k + 1] + samples[k - 1] - twoCos * samples[k]) > 0.01) {
      slips.push_back(double(k - onset) / kOutputRate);
      k += 160;  // one slip, not each frame of it
    }
  }
  return slips;
}

// The recording tool on a private server of its own, of the kind the parameter names.
class RecordingTest : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    tool = std::make_unique<ToolProcess>(std::vector<std::string>{VELLUMOR_TOOL});
    ASSERT_TRUE(tool->waitForStderr("OK started stream-only\n")) << tool->stderrText();
  }

  // After a switch of the default sink, before its audio is judged. PulseAudio leaves the capture
  // stream where it was opened, so the tool moves it and says so. PipeWire moves the stream itself,
  // and now and then the default it reports to a client that was already connected stays the old
  // sink for many seconds (no server event comes, the server info repeats the old name), so there
  // the line is waited for but not required: the new sink's audio arriving is what both must show.
  void awaitTheCaptureOnTheNewSink() {
    const bool refreshed =
        tool->waitForStderr("INFO: Core Audio tap format changed; refreshed converter\n",
                            GetParam() == ServerKind::pulseAudio ? 15s : 3s);
    if (GetParam() == ServerKind::pulseAudio) {
      EXPECT_TRUE(refreshed) << tool->stderrText();
    }
  }

  // Waits until the channel's last half second carries `frequency` (amplitude above 0.2), which
  // takes the server's and the tool's latency; false when it never does within `timeout`.
  bool toneArrives(Channel channel, double frequency, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      const auto recent = tail(channelOf(tool->samples(), channel), 8000);
      if (toneAmplitude(recent, frequency, kOutputRate) > 0.2) return true;
    }
    return false;
  }

  PrivatePulseServer server{GetParam()};
  std::unique_ptr<ToolProcess> tool;
};

}  // namespace vellumor::test
