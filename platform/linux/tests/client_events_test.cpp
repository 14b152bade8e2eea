// The client library's events as the audio thread serves them: what a wait watches, what a pass
// runs, in which order, and when freed events are let go.

#include "platform/linux/client_events.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vellumor::platform::pulse {
namespace {

using namespace std::chrono_literals;

// Events with callbacks that log what ran, over a pipe that can be made readable.
class ClientEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(pipe_), 0); }
  void TearDown() override {
    close(pipe_[0]);
    close(pipe_[1]);
  }

  // One wait-free pass, as the loop makes it once a wait has ended.
  int pass() {
    events.prepare(descriptors);
    if (!descriptors.empty()) poll(descriptors.data(), descriptors.size(), 0);
    return events.dispatch(descriptors);
  }

  static timeval wallClockIn(std::chrono::microseconds from) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const auto at =
        std::chrono::seconds(now.tv_sec) + std::chrono::microseconds(now.tv_usec) + from;
    return timeval{time_t(at.count() / 1000000), suseconds_t(at.count() % 1000000)};
  }

  static void logIo(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t flags, void* log) {
    static_cast<std::vector<std::string>*>(log)->push_back("io " + std::to_string(flags));
  }
  static void logTimer(pa_mainloop_api*, pa_time_event*, const timeval*, void* log) {
    static_cast<std::vector<std::string>*>(log)->push_back("timer");
  }
  static void logDeferred(pa_mainloop_api*, pa_defer_event*, void* log) {
    static_cast<std::vector<std::string>*>(log)->push_back("deferred");
  }

  int wakes = 0;
  ClientEvents events{[this] { ++wakes; }};
  pa_mainloop_api* api = events.api();
  std::vector<pollfd> descriptors;
  std::vector<std::string> log;
  int pipe_[2] = {-1, -1};
};

TEST_F(ClientEventsTest, ReadyDescriptorsRunTheirEventsAndDisabledOnesAreNotWatched) {
  pa_io_event* reader = api->io_new(api, pipe_[0], PA_IO_EVENT_INPUT, logIo, &log);
  EXPECT_EQ(pass(), 0);  // nothing written yet
  ASSERT_EQ(write(pipe_[1], "x", 1), 1);
  EXPECT_EQ(pass(), 1);
  EXPECT_EQ(log, std::vector<std::string>{"io " + std::to_string(PA_IO_EVENT_INPUT)});
  api->io_enable(reader, PA_IO_EVENT_NULL);
  events.prepare(descriptors);
  EXPECT_TRUE(descriptors.empty());
  EXPECT_EQ(events.dispatch(descriptors), 0);
}

// What a descriptor's callback hands over (a block's release, say) goes out in the same pass.
TEST_F(ClientEventsTest, DeferredCallsRunLastInAPassAndMakeTheNextWaitEndAtOnce) {
  struct Handing {
    std::vector<std::string>* log;
    pa_defer_event* deferred = nullptr;
  } handing{&log};
  const auto readAndHandOver = [](pa_mainloop_api* a, pa_io_event*, int fd, pa_io_event_flags_t,
                                  void* userdata) {
    auto& state = *static_cast<Handing*>(userdata);
    char byte = 0;
    ASSERT_EQ(read(fd, &byte, 1), 1);
    state.log->push_back("read");
    a->defer_enable(state.deferred, 1);
  };
  const auto handOver = [](pa_mainloop_api* a, pa_defer_event* self, void* userdata) {
    static_cast<Handing*>(userdata)->log->push_back("handed over");
    a->defer_enable(self, 0);
  };
  api->io_new(api, pipe_[0], PA_IO_EVENT_INPUT, readAndHandOver, &handing);
  handing.deferred = api->defer_new(api, handOver, &handing);
  api->defer_enable(handing.deferred, 0);
  ASSERT_EQ(write(pipe_[1], "x", 1), 1);
  EXPECT_EQ(pass(), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"read", "handed over"}));
  EXPECT_EQ(pass(), 0);
  // One waiting beforehand: the wait before the pass that runs it is none.
  api->defer_enable(handing.deferred, 1);
  const auto until = events.prepare(descriptors);
  ASSERT_TRUE(until);
  EXPECT_LE(*until, ClientEvents::Clock::now());
}

TEST_F(ClientEventsTest, TimersGivenInWallClockTimeRunOnceWhenDueNeverBefore) {
  const timeval when = wallClockIn(30ms);
  pa_time_event* timer = api->time_new(api, &when, logTimer, &log);
  const auto until = events.prepare(descriptors);
  ASSERT_TRUE(until);
  EXPECT_GT(*until - ClientEvents::Clock::now(), 20ms);
  EXPECT_EQ(pass(), 0);
  std::this_thread::sleep_until(*until);
  EXPECT_EQ(pass(), 1);
  EXPECT_EQ(pass(), 0);  // run once: a timer is disabled as it fires
  EXPECT_FALSE(events.prepare(descriptors));
  const timeval past = wallClockIn(-1ms);
  api->time_restart(timer, &past);
  EXPECT_EQ(pass(), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"timer", "timer"}));
}

TEST_F(ClientEventsTest, FreedEventsRunNoMoreAndAreLetGoAfterThePass) {
  struct Freeing {
    pa_mainloop_api* api;
    pa_defer_event* other = nullptr;
    int destroyed = 0;
  } state{api};
  const auto freeBoth = [](pa_mainloop_api* a, pa_defer_event* self, void* userdata) {
    auto& freeing = *static_cast<Freeing*>(userdata);
    a->defer_free(self);
    a->defer_free(freeing.other);
  };
  const auto countDestroyed = [](pa_mainloop_api*, pa_defer_event*, void* userdata) {
    ++static_cast<Freeing*>(userdata)->destroyed;
  };
  pa_defer_event* first = api->defer_new(api, freeBoth, &state);
  state.other = api->defer_new(api, freeBoth, &state);
  api->defer_set_destroy(first, countDestroyed);
  api->defer_set_destroy(state.other, countDestroyed);
  EXPECT_EQ(pass(), 1);  // the second, freed by the first, did not run
  EXPECT_EQ(state.destroyed, 2);
  EXPECT_EQ(pass(), 0);
}

TEST_F(ClientEventsTest, ChangesThatAWaitMustSeeWakeTheLoopAndQuitEndsIt) {
  pa_io_event* reader = api->io_new(api, pipe_[0], PA_IO_EVENT_INPUT, logIo, &log);
  pa_defer_event* deferred = api->defer_new(api, logDeferred, &log);
  api->defer_enable(deferred, 0);
  const timeval later = wallClockIn(1h);
  api->time_new(api, &later, logTimer, &log);
  const int before = wakes;
  api->io_enable(reader, PA_IO_EVENT_OUTPUT);
  api->defer_enable(deferred, 1);
  api->time_new(api, &later, logTimer, &log);
  EXPECT_EQ(wakes, before + 3);
  api->quit(api, 0);
  EXPECT_EQ(pass(), -1);
}

}  // namespace
}  // namespace vellumor::platform::pulse
