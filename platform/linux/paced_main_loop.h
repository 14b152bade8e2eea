#pragma once

#include <pulse/mainloop.h>
#include <sys/poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vellumor::platform::pulse {

// The client library's main loop on a thread of its own, with a lock other threads take to use the
// library and a wait/signal pair for their answers, like the library's threaded loop. Unlike that
// loop, it may pace its waits: while `mayPace` holds (asked with the lock held before each wait for
// the server), it waits for the server at most once per `pace`. Audio arriving meanwhile stays in
// the socket and the shared memory and is all handled in the next wake-up, so the system and
// microphone streams' fragments, arriving at different moments, cost one wake-up between them.
//
// Another thread that takes the lock (to ask something, or to wait for an answer) ends a pace at
// once and suspends pacing until it lets go: control work never waits for a pace.
class PacedMainLoop {
 public:
  using Clock = std::chrono::steady_clock;

  PacedMainLoop(const char* threadName, Clock::duration pace);
  ~PacedMainLoop();
  PacedMainLoop(const PacedMainLoop&) = delete;
  PacedMainLoop& operator=(const PacedMainLoop&) = delete;

  // Starts the thread; `mayPace` runs on it with the lock held.
  void start(std::function<bool()> mayPace);
  // Ends the thread; not on it. The loop can be used (locked) without a thread afterwards.
  void stop();

  pa_mainloop_api* api() { return pa_mainloop_get_api(mainloop_); }
  bool isInThread() const { return std::this_thread::get_id() == threadId_.load(); }

  // Recursive, as the library's callbacks may take it again on the loop's thread.
  void lock();
  void unlock();
  // Lets go of the lock (held once) until signal(). Not on the loop's thread.
  void wait();
  // Wakes every thread blocked in wait().
  void signal();

 private:
  static int pollUnlocked(pollfd* descriptors, unsigned long count, int timeoutMs, void* userdata);
  void run();
  // Waits until a pace after the last wake-up has passed, `timeoutMs` (the loop's next timer) has
  // run out, or another thread took the lock since `arrivals`. Returns what is left of `timeoutMs`.
  int sitOutPace(int timeoutMs, unsigned arrivals);

  const char* threadName_;
  const Clock::duration pace_;
  pa_mainloop* mainloop_;
  std::function<bool()> mayPace_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  std::recursive_mutex mutex_;
  std::condition_variable_any answered_;
  Clock::time_point lastWake_{};

  // Other threads inside lock()...unlock(), and how many times one has arrived: a pace ends when
  // either changes, so a thread that came and went during it is not missed.
  std::atomic<int> visitors_{0};
  std::atomic<unsigned> arrivals_{0};
  std::mutex paceMutex_;
  std::condition_variable paceEnded_;
};

}  // namespace vellumor::platform::pulse
