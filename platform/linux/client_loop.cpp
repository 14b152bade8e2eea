#include "platform/linux/client_loop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <ctime>
#include <stdexcept>

namespace vellumor::platform::pulse {
namespace {

// Passes over what the server sent before hosted work runs. The library takes one packet (or just
// its header) from a socket per pass; the bound only keeps a flood from holding up the work.
constexpr int kMostCatchUpPasses = 64;

timespec timeUntil(ClientLoop::Clock::time_point until) {
  const auto left = std::max(until - ClientLoop::Clock::now(), ClientLoop::Clock::duration::zero());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace

ClientLoop::ClientLoop(const char* threadName, Clock::duration longestPace)
    : threadName_(threadName),
      longestPace_(longestPace),
      mainloop_(pa_mainloop_new()),
      wakeDescriptor_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!mainloop_ || wakeDescriptor_ < 0) {
    if (mainloop_) pa_mainloop_free(mainloop_);
    if (wakeDescriptor_ >= 0) close(wakeDescriptor_);
    throw std::runtime_error("cannot make the audio client library's main loop");
  }
  pa_mainloop_set_poll_func(mainloop_, pollUnlocked, this);
}

ClientLoop::~ClientLoop() {
  stop();
  pa_mainloop_free(mainloop_);
  close(wakeDescriptor_);
}

void ClientLoop::start(std::function<bool()> mayPace) {
  mayPace_ = std::move(mayPace);
  host_->setWake([this] { wake(); });
  thread_ = std::thread([this] { run(); });
}

void ClientLoop::stop() {
  assert(!isInThread());
  if (!thread_.joinable()) return;
  host_->setWake(nullptr);
  lock();
  pa_mainloop_quit(mainloop_, 0);
  unlock();
  wake();
  thread_.join();
  host_->closeAll();
}

void ClientLoop::run() {
  pthread_setname_np(pthread_self(), threadName_);
  std::lock_guard guard(mutex_);
  threadId_ = std::this_thread::get_id();
  while (pa_mainloop_iterate(mainloop_, 1, nullptr) >= 0 && serveHostedWork()) {
  }
  threadId_ = std::thread::id();
}

bool ClientLoop::serveHostedWork() {
  hostedDue_ = host_->dueAt();
  if (!hostedDue_ || *hostedDue_ > Clock::now()) return true;
  // What the server sent meanwhile is handled first, so the audio that waited in the sockets
  // reaches its rings before the tick that reads them.
  for (int pass = 0; pass < kMostCatchUpPasses; ++pass) {
    const int dispatched = pa_mainloop_iterate(mainloop_, 0, nullptr);
    if (dispatched < 0) return false;
    if (dispatched == 0) break;
  }
  host_->serveDue();
  hostedDue_ = host_->dueAt();
  return true;
}

int ClientLoop::pollUnlocked(pollfd* descriptors, unsigned long count, int timeoutMs,
                             void* userdata) {
  auto& self = *static_cast<ClientLoop*>(userdata);
  const Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> until;
  if (timeoutMs >= 0) until = now + std::chrono::milliseconds(timeoutMs);
  if (self.hostedDue_ && (!until || *self.hostedDue_ < *until)) until = self.hostedDue_;
  // A zero timeout means work is due now, which costs no wake-up: it is never paced. The pacing is
  // announced before the visitors are counted, so a visitor is either seen here or sees the pacing
  // and ends it.
  bool pace = false;
  if (timeoutMs != 0 && self.hostedDue_ && *self.hostedDue_ - now <= self.longestPace_) {
    self.pacing_.store(true);
    pace = self.visitors_.load() == 0 && self.mayPace_();
    if (!pace) self.pacing_.store(false);
  }
  self.mutex_.unlock();
  const int ready = self.waitForEvents(descriptors, count, pace, until);
  self.pacing_.store(false);
  self.mutex_.lock();
  return ready;
}

int ClientLoop::waitForEvents(pollfd* descriptors, unsigned long count, bool pace,
                              std::optional<Clock::time_point> until) {
  // A pace starts even with audio already waiting (it came during the last hosted work): the pass
  // before the next hosted work takes it, which is when it is needed.
  watched_.assign(descriptors, descriptors + (pace ? 0 : count));
  watched_.push_back(pollfd{wakeDescriptor_, POLLIN, 0});
  timespec timeout{};
  if (until) timeout = timeUntil(*until);
  int ready = ::ppoll(watched_.data(), watched_.size(), until ? &timeout : nullptr, nullptr);
  if (ready < 0) return ready;
  if (watched_.back().revents != 0) {
    std::uint64_t wakes = 0;
    if (::read(wakeDescriptor_, &wakes, sizeof wakes) < 0) wakes = 0;
    --ready;
  }
  if (pace) return ::poll(descriptors, count, 0);
  for (unsigned long i = 0; i < count; ++i) descriptors[i].revents = watched_[i].revents;
  return ready;
}

void ClientLoop::wake() {
  if (isInThread()) return;
  const std::uint64_t one = 1;
  if (::write(wakeDescriptor_, &one, sizeof one) < 0) {
    // Only a counter about to overflow refuses a write, and that one is already readable.
  }
}

void ClientLoop::lock() {
  if (!isInThread()) {
    visitors_.fetch_add(1);
    if (pacing_.load()) wake();
  }
  mutex_.lock();
}

void ClientLoop::unlock() {
  mutex_.unlock();
  if (!isInThread()) visitors_.fetch_sub(1);
}

void ClientLoop::wait() {
  // Waiting on the loop's thread would wait for itself.
  assert(!isInThread());
  answered_.wait(mutex_);
}

void ClientLoop::signal() { answered_.notify_all(); }

}  // namespace vellumor::platform::pulse
