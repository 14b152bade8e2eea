#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_queries.h"
#include "platform/linux/pulse_record_stream.h"
#include "platform/linux/tests/private_pulse_server.h"
#include "platform/linux/tests/server_kinds.h"
#include "platform/linux/tests/test_support.h"

namespace vellumor::platform::pulse {
namespace {

using test::Collector;
using test::everyServer;
using test::PrivatePulseServer;
using test::ServerKind;
using test::serverTestName;

// A connection whose loop, once nothing but streamed audio is expected (at once, even after the
// server's notices), waits an hour between wake-ups: every answer below that comes at all came
// because control work ended or suspended the pace. Tearing the connection down from inside such a
// pace is the last check of every case.
class ConnectionPacingTest : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    PulseConnection::Lock lock(connection);
    ASSERT_TRUE(connection.ensureReady());
  }

  PrivatePulseServer server{GetParam()};
  Collector answers;  // outlives the connection, whose late answers may still count
  PulseConnection connection{"pacing test", {std::chrono::hours(1), {}}};
};

// The asking thread waits outside the connection, so no wait of the connection's own (nor its
// timeout) can end the pace for it: the question alone must.
TEST_P(ConnectionPacingTest, AnotherThreadsQuestionsAreAnsweredWhileTheLoopPaces) {
  for (int question = 1; question <= 3; ++question) {
    {
      PulseConnection::Lock lock(connection);
      querySink(connection, test::kSpeakerSink, [&](std::optional<DeviceInfo> sink) {
        if (sink && sink->name == test::kSpeakerSink) answers.count();
      });
    }
    ASSERT_TRUE(answers.waitFor([&](auto&, auto&, int events) { return events == question; }))
        << "question " << question << " was not answered";
  }
}

// Work the library's thread starts on its own (as on a server's notice) waits for answers with no
// other thread holding the lock: the answers it awaits suspend the pace.
TEST_P(ConnectionPacingTest, QuestionsAskedOnTheLibraryThreadAreAnsweredWhileNobodyWaits) {
  const auto askTwice = [&] {
    querySink(connection, test::kSpeakerSink, [&](std::optional<DeviceInfo> first) {
      if (first) answers.count();
      querySource(connection, test::kMicrophoneSource, [&](std::optional<DeviceInfo> second) {
        if (second) answers.count();
      });
    });
  };
  {
    PulseConnection::Lock lock(connection);
    connection.defer(this, 0, askTwice);
  }
  EXPECT_TRUE(answers.waitFor([](auto&, auto&, int events) { return events == 2; }));
  PulseConnection::Lock lock(connection);
  connection.cancelDeferred(this);
}

// A server may send a fragment as several packets, which the library reads one per wake-up: a pace
// between them would let through a fraction of the audio and leave the rest piling up at the
// server. The stream must deliver the whole rate, paced or not.
TEST_P(ConnectionPacingTest, AStreamPacedInLongStepsStillDeliversAllItsAudio) {
  constexpr std::uint32_t kRate = 48000;
  PulseConnection streaming{"pacing test", {std::chrono::milliseconds(100), {}}};
  Collector frames;
  std::optional<PulseRecordStream> stream;
  server.playTone(test::kSpeakerSink, 440.0, 0.3, 30.0);
  {
    PulseConnection::Lock lock(streaming);
    ASSERT_TRUE(streaming.ensureReady());
    stream.emplace(
        streaming,
        RecordRequest{std::string(test::kSpeakerSink) + ".monitor", kRate, 1, kRate / 50, false},
        RecordHandlers{[&](const float* samples, std::uint32_t count) {
                         if (samples) frames.add(samples, count, 1, count);
                       },
                       {},
                       {}});
    ASSERT_EQ(stream->open(), PA_OK);
    ASSERT_EQ(stream->awaitRecording(), PA_OK);
  }
  // Two seconds of audio arrive in about two seconds; a stream slowed to a fraction of its rate
  // would take many times that.
  EXPECT_TRUE(frames.waitFor([](auto& samples, auto&, int) { return samples.size() >= 2 * kRate; },
                             std::chrono::seconds(12)));
  PulseConnection::Lock lock(streaming);
  stream.reset();
}

INSTANTIATE_TEST_SUITE_P(Servers, ConnectionPacingTest, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor::platform::pulse
