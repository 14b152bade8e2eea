#pragma once

#include <pulse/mainloop-api.h>
#include <sys/poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vellumor::platform::pulse {

// The client library's main-loop interface, served by the loop that also runs the tool's hosted
// work: descriptors to watch, timers and deferred calls, kept here and run when the loop says.
// The library's own loop wakes itself through a pipe whenever one of them changes, even from its
// own thread, which costs a write and two reads on every tick. Here every change that the loop's
// next wait must see calls `wake`, which the loop makes free on its own thread.
//
// Events are created and changed with the loop's lock held, from any thread; they are only marked
// when freed, and let go (their destroy callbacks run) after the pass that may still reach them.
// Times come in as wall-clock time, as the library gives them to any loop not its own.
class ClientEvents {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ClientEvents(std::function<void()> wake);
  ~ClientEvents();  // lets go of every event left
  ClientEvents(const ClientEvents&) = delete;
  ClientEvents& operator=(const ClientEvents&) = delete;

  pa_mainloop_api* api() { return &api_; }

  // What the next wait watches: the descriptors of the enabled descriptor events (into
  // `descriptors`, reused) and until when at most. A deferred call waiting makes it `now`.
  std::optional<Clock::time_point> prepare(std::vector<pollfd>& descriptors);
  // One pass after the wait: the timers due, the descriptor events that `descriptors` (as
  // prepared, with their results) show ready, then the deferred calls waiting by then. Returns how
  // many callbacks ran, or -1 once the library asked the loop to quit.
  int dispatch(std::span<const pollfd> descriptors);

 private:
  struct Io;
  struct Timer;
  struct Deferred;

  static ClientEvents& of(pa_mainloop_api* api);
  void wakeTheWait() const;
  void letGoOfTheFreed();

  static pa_io_event* ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events,
                            pa_io_event_cb_t callback, void* userdata);
  static void ioEnable(pa_io_event* event, pa_io_event_flags_t events);
  static pa_time_event* timeNew(pa_mainloop_api* api, const timeval* when,
                                pa_time_event_cb_t callback, void* userdata);
  static void timeRestart(pa_time_event* event, const timeval* when);
  static pa_defer_event* deferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback,
                                  void* userdata);
  static void deferEnable(pa_defer_event* event, int enabled);
  // Freeing only marks: the event is let go after the pass that may still reach it.
  template <typename Event, typename Handle>
  static void markFreed(Handle* handle);
  template <typename Event, typename Handle, typename Destroy>
  static void setDestroy(Handle* handle, Destroy destroy);
  static void quit(pa_mainloop_api* api, int);

  const std::function<void()> wake_;
  pa_mainloop_api api_;
  std::vector<std::unique_ptr<Io>> ios_;
  std::vector<std::unique_ptr<Timer>> timers_;
  std::vector<std::unique_ptr<Deferred>> deferreds_;
  std::vector<Io*> polled_;  // the events behind prepare()'s descriptors, in order
  bool anyFreed_ = false;
  bool quitting_ = false;
};

}  // namespace vellumor::platform::pulse
