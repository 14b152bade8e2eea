#pragma once

#include <pulse/mainloop-api.h>
#include <sys/poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/client_events.h"
#include "platform/posix/queue_host.h"

namespace vellumor::platform::pulse {

// The client library's events (ClientEvents) served on a thread of their own, with a lock that
// other threads take to use the library and a wait/signal pair for their answers, like the
// library's threaded loop. The same thread serves the dispatch queues handed to host() (the mixing
// timer's), between the library's events and with the lock held, so the process has one audio
// thread instead of two.
//
// While `mayPace` holds (asked with the lock held before each wait) and hosted work is due, the
// loop sleeps until that work's deadline without watching the server: the audio arriving meanwhile
// waits in the socket and shared memory, and is all handled right before the hosted work runs,
// which is when the mixer would take it anyway. A tick and the audio for it then cost one wake-up.
// Another thread that takes the lock or changes the library's events, work handed to a hosted
// queue, or the library's own timers end such a sleep at once.
class ClientLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // `longestPace`: hosted work due later than this is waited for with the server watched.
  ClientLoop(const char* threadName, Clock::duration longestPace);
  ~ClientLoop();
  ClientLoop(const ClientLoop&) = delete;
  ClientLoop& operator=(const ClientLoop&) = delete;

  // Starts the thread; `mayPace` runs on it with the lock held.
  void start(std::function<bool()> mayPace);
  // Ends the thread; not on it. Hosted queues are closed: their timed work is dropped and nothing
  // more of theirs runs.
  void stop();

  pa_mainloop_api* api() { return events_.api(); }
  bool isInThread() const { return std::this_thread::get_id() == threadId_.load(); }
  const std::shared_ptr<posix::QueueHost>& host() const { return host_; }

  // Recursive, as the library's callbacks may take it again on the loop's thread.
  void lock();
  void unlock();
  // Lets go of the lock (held once) until signal(). Not on the loop's thread.
  void wait();
  // Wakes every thread blocked in wait().
  void signal();

 private:
  void run();
  // Runs the hosted work once it is due; false when the loop was told to quit.
  bool serveHostedWork();
  // One pass over the library's events: waits for them (not at all unless `mayWait`, and at most
  // until hosted work is due), then runs what is ready. How many ran, or -1 once told to quit.
  int iterate(bool mayWait);
  // Waits on the library's descriptors (none while pacing) and the loop's own wake-up until
  // `until`, and leaves their results in libraryDescriptors_.
  void waitForEvents(bool pace, std::optional<Clock::time_point> until);
  // Ends the loop's wait, from another thread.
  void wake();

  const char* threadName_;
  const Clock::duration longestPace_;
  const int wakeDescriptor_;
  ClientEvents events_{[this] { wake(); }};
  std::shared_ptr<posix::QueueHost> host_ = std::make_shared<posix::QueueHost>();
  std::function<bool()> mayPace_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  std::recursive_mutex mutex_;
  std::condition_variable_any answered_;

  // Loop thread only.
  std::optional<Clock::time_point> hostedDue_;
  // Reused: the loop allocates nothing per wait.
  std::vector<pollfd> libraryDescriptors_;
  std::vector<pollfd> watched_;

  // Other threads inside lock()...unlock(), and whether the loop sleeps without watching the
  // server: a visitor wakes a pacing loop, and a loop with a visitor does not pace.
  std::atomic<int> visitors_{0};
  std::atomic<bool> pacing_{false};
};

}  // namespace vellumor::platform::pulse
