// The process-tap capture on a real server, where its format listener runs on the capture's own
// queue while stop() runs on the caller's: output changes just before each stop must not race
// with it (ThreadSanitizer watches this one).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capture/system/core_audio_tap_capture.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/tests/private_pulse_server.h"
#include "platform/linux/tests/server_kinds.h"

namespace vellumor {
namespace {

using test::PrivatePulseServer;
using test::ServerKind;

class TapCaptureRaceTest : public ::testing::TestWithParam<ServerKind> {};

TEST_P(TapCaptureRaceTest, StoppingWhileAFormatChangeIsQueuedIsSafe) {
  PrivatePulseServer server(GetParam());
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=other rate=44100 channels=1"));
  platform::LinuxPlatform linux;
  CoreAudioTapCapture capture(linux.platform(), [](std::span<const float>, double) {});
  for (int round = 0; round < 30; ++round) {
    const auto failure = capture.start();
    ASSERT_FALSE(failure.has_value()) << failure->message;
    ASSERT_TRUE(server.pactl(round % 2 == 0
                                 ? std::string("set-default-sink other")
                                 : std::string("set-default-sink ") + test::kSpeakerSink));
    capture.stop();
  }
  // Listeners already queued still run: give them the platform, which in the tool lives as long
  // as the process.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

INSTANTIATE_TEST_SUITE_P(Servers, TapCaptureRaceTest, test::everyServer(), test::serverTestName);

}  // namespace
}  // namespace vellumor
