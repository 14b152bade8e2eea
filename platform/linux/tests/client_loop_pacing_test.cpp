// The client library's loop, which also serves hosted queues, on both servers: what it leaves
// waiting while it paces, and what must never wait.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_queries.h"
#include "platform/linux/pulse_record_stream.h"
#include "platform/linux/tests/private_pulse_server.h"
#include "platform/linux/tests/server_kinds.h"
#include "platform/linux/tests/test_support.h"
#include "platform/posix/posix_runtime.h"

namespace vellumor::platform::pulse {
namespace {

using namespace std::chrono_literals;
using test::Collector;
using test::everyServer;
using test::PrivatePulseServer;
using test::ServerKind;
using test::serverTestName;

// Voluntary context switches of one thread of this process so far.
long voluntarySwitches(pid_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

// A connection that paces at once (even right after the server's notices) and to any hosted
// deadline, however far, with a timer on a queue its loop hosts.
class ClientLoopPacingTest : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    {
      PulseConnection::Lock lock(connection);
      ASSERT_TRUE(connection.ensureReady());
    }
    runtime.hostSerialQueues(QualityOfService::userInteractive, connection.queueHost());
  }

  void TearDown() override {
    if (timer) timer->cancel();
  }

  void startTimer(Duration first, Duration interval, Task tick) {
    timer = runtime.dispatch().makeTimer(hosted);
    timer->schedule(first, interval, 1ms);
    timer->setEventHandler(std::move(tick));
    timer->resume();
  }

  PrivatePulseServer server{GetParam()};
  Collector answers;  // outlives the connection, whose late answers may still count
  PulseConnection connection{"pacing test", {0s, std::chrono::hours(2)}};
  posix::PosixRuntime runtime;
  std::shared_ptr<Queue> hosted;
  std::unique_ptr<TimerSource> timer;
};

// With the hosted work an hour away, every answer below that comes at all came because control
// work ended the pace or kept it from starting.
TEST_P(ClientLoopPacingTest, AnotherThreadsQuestionsAreAnsweredWhileTheLoopPaces) {
  hosted = runtime.dispatch().makeSerialQueue("test.hosted", QualityOfService::userInteractive);
  startTimer(1h, 1h, [] {});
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
// other thread holding the lock: the answers it awaits keep the loop watching the server.
TEST_P(ClientLoopPacingTest, QuestionsAskedOnTheLibraryThreadAreAnsweredWhileNobodyWaits) {
  hosted = runtime.dispatch().makeSerialQueue("test.hosted", QualityOfService::userInteractive);
  startTimer(1h, 1h, [] {});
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

// A stream of 20 ms fragments beside hosted work ticking every 100 ms: the ticks run on the
// library's thread, the thread wakes for the ticks rather than for each fragment, and the stream
// still delivers its whole rate (a server may send a fragment as several packets, which the library
// reads one per pass: the loop must take them all before the tick, not one per wake-up).
TEST_P(ClientLoopPacingTest, HostedTicksTakeTheStreamsAudioInTheirOwnWakeUps) {
  constexpr std::uint32_t kRate = 48000;
  Collector frames;
  std::optional<PulseRecordStream> stream;
  server.playTone(test::kSpeakerSink, 440.0, 0.3, 30.0);
  {
    PulseConnection::Lock lock(connection);
    stream.emplace(
        connection,
        RecordRequest{std::string(test::kSpeakerSink) + ".monitor", kRate, 1, kRate / 50, false},
        RecordHandlers{[&](const float* samples, std::uint32_t count) {
                         if (samples) frames.add(samples, count, 1, count);
                       },
                       {},
                       {},
                       {}});
    ASSERT_EQ(stream->open(), PA_OK);
    ASSERT_EQ(stream->awaitRecording(), PA_OK);
  }
  // The monitor of an idle sink may stay silent until the tone's player is up.
  ASSERT_TRUE(
      frames.waitFor([](auto& samples, auto&, int) { return samples.size() >= kRate / 10; }));
  hosted = runtime.dispatch().makeSerialQueue("test.hosted", QualityOfService::userInteractive);
  std::atomic<bool> onLibraryThread{true};
  std::atomic<pid_t> loopThread{0};
  startTimer(0ms, 100ms, [&] {
    onLibraryThread = onLibraryThread && connection.isOnLibraryThread();
    loopThread = gettid();
    answers.count();
  });
  ASSERT_TRUE(answers.waitFor([](auto&, auto&, int ticks) { return ticks >= 10; }));
  const long switchesBefore = voluntarySwitches(loopThread);
  const std::size_t framesBefore = frames.samples().size();
  ASSERT_TRUE(answers.waitFor([](auto&, auto&, int ticks) { return ticks >= 30; }));
  const long wakeUps = voluntarySwitches(loopThread) - switchesBefore;
  const std::size_t delivered = frames.samples().size() - framesBefore;

  EXPECT_TRUE(onLibraryThread);
  // Two seconds of ticks: about 20 wake-ups paced, 100 or more if every fragment woke the thread.
  EXPECT_LT(wakeUps, 50) << "the loop woke for the server between ticks";
  // Two seconds of audio, give or take the fragments around either end.
  EXPECT_GT(delivered, 2 * kRate * 8 / 10) << "the stream was throttled";
  timer->cancel();
  hosted->sync([] {});  // a tick in flight is over: the locals it uses may go
  PulseConnection::Lock lock(connection);
  stream.reset();
}

INSTANTIATE_TEST_SUITE_P(Servers, ClientLoopPacingTest, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor::platform::pulse
