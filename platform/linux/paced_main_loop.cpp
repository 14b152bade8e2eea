#include "platform/linux/paced_main_loop.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace vellumor::platform::pulse {

PacedMainLoop::PacedMainLoop(const char* threadName, Clock::duration pace)
    : threadName_(threadName), pace_(pace), mainloop_(pa_mainloop_new()) {
  if (!mainloop_) throw std::runtime_error("cannot make the audio client library's main loop");
  pa_mainloop_set_poll_func(mainloop_, pollUnlocked, this);
}

PacedMainLoop::~PacedMainLoop() {
  stop();
  pa_mainloop_free(mainloop_);
}

void PacedMainLoop::start(std::function<bool()> mayPace) {
  mayPace_ = std::move(mayPace);
  thread_ = std::thread([this] { run(); });
}

void PacedMainLoop::stop() {
  assert(!isInThread());
  if (!thread_.joinable()) return;
  lock();
  pa_mainloop_quit(mainloop_, 0);
  unlock();
  thread_.join();
}

void PacedMainLoop::run() {
  pthread_setname_np(pthread_self(), threadName_);
  std::lock_guard guard(mutex_);
  threadId_ = std::this_thread::get_id();
  pa_mainloop_run(mainloop_, nullptr);
  threadId_ = std::thread::id();
}

void PacedMainLoop::lock() {
  if (!isInThread()) {
    visitors_.fetch_add(1);
    arrivals_.fetch_add(1);
    // Through the pace's mutex, so that a pace about to start sees the arrival or is woken by it.
    { std::lock_guard guard(paceMutex_); }
    paceEnded_.notify_one();
  }
  mutex_.lock();
}

void PacedMainLoop::unlock() {
  mutex_.unlock();
  if (!isInThread()) visitors_.fetch_sub(1);
}

void PacedMainLoop::wait() {
  // Waiting on the loop's thread would wait for itself.
  assert(!isInThread());
  answered_.wait(mutex_);
}

void PacedMainLoop::signal() { answered_.notify_all(); }

int PacedMainLoop::pollUnlocked(pollfd* descriptors, unsigned long count, int timeoutMs,
                                void* userdata) {
  auto& self = *static_cast<PacedMainLoop*>(userdata);
  // A zero timeout means work is due now; it costs no wake-up, so it is never paced.
  const bool pace = timeoutMs != 0 && self.visitors_.load() == 0 && self.mayPace_();
  const unsigned arrivals = self.arrivals_.load();
  self.mutex_.unlock();
  int ready = 0;
  if (pace) {
    // The library reads one packet (or only its header) per wake-up of a socket: what is already
    // waiting is handled at once, and only a loop that would sleep sits out the pace.
    ready = ::poll(descriptors, count, 0);
    if (ready == 0) {
      ready = ::poll(descriptors, count, self.sitOutPace(timeoutMs, arrivals));
      self.lastWake_ = Clock::now();
    }
  } else {
    ready = ::poll(descriptors, count, timeoutMs);
    if (timeoutMs != 0) self.lastWake_ = Clock::now();
  }
  self.mutex_.lock();
  return ready;
}

int PacedMainLoop::sitOutPace(int timeoutMs, unsigned arrivals) {
  const auto start = Clock::now();
  auto until = lastWake_ + pace_;
  if (timeoutMs > 0) until = std::min(until, start + std::chrono::milliseconds(timeoutMs));
  if (until > start) {
    std::unique_lock guard(paceMutex_);
    paceEnded_.wait_until(guard, until,
                          [&] { return visitors_.load() > 0 || arrivals_.load() != arrivals; });
  }
  if (timeoutMs < 0) return timeoutMs;
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return std::max(0, timeoutMs - static_cast<int>(waited));
}

}  // namespace vellumor::platform::pulse
