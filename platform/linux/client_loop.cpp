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
      wakeDescriptor_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (wakeDescriptor_ < 0) throw std::runtime_error("cannot make the audio client's wake-up");
}

ClientLoop::~ClientLoop() {
  stop();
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
  api()->quit(api(), 0);
  unlock();
  wake();
  thread_.join();
  host_->closeAll();
}

void ClientLoop::run() {
  pthread_setname_np(pthread_self(), threadName_);
  std::lock_guard guard(mutex_);
  threadId_ = std::this_thread::get_id();
  while (iterate(true) >= 0 && serveHostedWork()) {
  }
  threadId_ = std::thread::id();
}

bool ClientLoop::serveHostedWork() {
  hostedDue_ = host_->dueAt();
  if (!hostedDue_ || *hostedDue_ > Clock::now()) return true;
  // What the server sent meanwhile is handled first, so the audio that waited in the sockets
  // reaches its rings before the tick that reads them.
  for (int pass = 0; pass < kMostCatchUpPasses; ++pass) {
    const int dispatched = iterate(false);
    if (dispatched < 0) return false;
    if (dispatched == 0) break;
  }
  host_->serveDue();
  hostedDue_ = host_->dueAt();
  return true;
}

int ClientLoop::iterate(bool mayWait) {
  const Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> until = events_.prepare(libraryDescriptors_);
  if (!mayWait) until = now;
  // Library work due now costs no wake-up: it is never paced.
  const bool libraryDue = until && *until <= now;
  if (hostedDue_ && (!until || *hostedDue_ < *until)) until = hostedDue_;
  // The pacing is announced before the visitors are counted, so a visitor is either seen here or
  // sees the pacing and ends it.
  bool pace = false;
  if (!libraryDue && hostedDue_ && *hostedDue_ - now <= longestPace_) {
    pacing_.store(true);
    pace = visitors_.load() == 0 && mayPace_();
    if (!pace) pacing_.store(false);
  }
  mutex_.unlock();
  waitForEvents(pace, until);
  pacing_.store(false);
  mutex_.lock();
  return events_.dispatch(libraryDescriptors_);
}

void ClientLoop::waitForEvents(bool pace, std::optional<Clock::time_point> until) {
  // A pace starts even with audio already waiting (it came during the last hosted work): the pass
  // before the next hosted work takes it, which is when it is needed.
  const std::size_t count = libraryDescriptors_.size();
  watched_.assign(libraryDescriptors_.begin(), libraryDescriptors_.begin() + (pace ? 0 : count));
  watched_.push_back(pollfd{wakeDescriptor_, POLLIN, 0});
  timespec timeout{};
  if (until) timeout = timeUntil(*until);
  const int ready = ::ppoll(watched_.data(), watched_.size(), until ? &timeout : nullptr, nullptr);
  if (ready > 0 && watched_.back().revents != 0) {
    std::uint64_t wakes = 0;
    if (::read(wakeDescriptor_, &wakes, sizeof wakes) < 0) wakes = 0;
  }
  if (pace) {
    if (::poll(libraryDescriptors_.data(), count, 0) >= 0) return;
  } else if (ready >= 0) {
    for (std::size_t i = 0; i < count; ++i) libraryDescriptors_[i].revents = watched_[i].revents;
    return;
  }
  // Interrupted: nothing is known ready.
  for (auto& descriptor : libraryDescriptors_) descriptor.revents = 0;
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
