/*
 * Implements PulseAudio's main loop interface on top of poll, so that the library's io, timer and
 * deferred events run inside a loop owned by someone else. The library creates and changes events
 * through the function table in api_. The owner repeats one pass: prepare lists the descriptors
 * and the latest time to wait until, the owner polls, and dispatch runs what is ready. Freeing
 * only marks an event; the memory goes at the end of dispatch or in the destructor, so a callback
 * may free any event, its own included.
 */
#include "platform/linux/client_events.h"

#include <sys/time.h>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace vellumor::platform::pulse {

namespace {

// What every kind of event holds: its callbacks, and whether it was freed.
template <typename Callback, typename Destroy>
struct Event {
  Event(ClientEvents* owner_, Callback callback_, void* userdata_)
      : owner(owner_), callback(callback_), userdata(userdata_) {}

  // Calls that enable, restart or free an event receive only its handle, so the event must know
  // its way back to the loop.
  ClientEvents* owner;
  Callback callback;
  void* userdata;
  Destroy destroy = nullptr;
  // Set by markFreed and honoured by prepare and dispatch, which skip the event until
  // letGoOfTheFreed removes it.
  bool freed = false;
};

}  // namespace

struct ClientEvents::Io : Event<pa_io_event_cb_t, pa_io_event_destroy_cb_t> {
  Io(ClientEvents* owner_, pa_io_event_cb_t callback_, void* userdata_, int descriptor_,
     pa_io_event_flags_t wanted_)
      : Event(owner_, callback_, userdata_), descriptor(descriptor_), wanted(wanted_) {}

  int descriptor;
  pa_io_event_flags_t wanted;
};

struct ClientEvents::Timer : Event<pa_time_event_cb_t, pa_time_event_destroy_cb_t> {
  using Event::Event;

  std::optional<Clock::time_point> due;  // none while disabled
  timeval asked{};                       // handed back to the callback

  // Arms the timer for a wall-clock time, or disables it on null. With `when` at 12.2 s and the
  // clock at 10.9 s, the parts are 2 s and -700000 us, so it is due in 1.3 s. A time already past
  // gives a negative remainder and is due at once.
  void set(const timeval* when) {
    due.reset();
    if (!when) return;
    asked = *when;
    // Wall-clock time, turned into the loop's clock once, when set.
    timeval now{};
    gettimeofday(&now, nullptr);
    const auto left = std::chrono::seconds(when->tv_sec - now.tv_sec) +
                      std::chrono::microseconds(when->tv_usec - now.tv_usec);
    due = Clock::now() + left;
  }
};

struct ClientEvents::Deferred : Event<pa_defer_event_cb_t, pa_defer_event_destroy_cb_t> {
  using Event::Event;

  bool enabled = true;
};

namespace {

short pollEventsOf(pa_io_event_flags_t flags) {
  return short(
      (flags & PA_IO_EVENT_INPUT ? POLLIN : 0) | (flags & PA_IO_EVENT_OUTPUT ? POLLOUT : 0) |
      (flags & PA_IO_EVENT_HANGUP ? POLLHUP : 0) | (flags & PA_IO_EVENT_ERROR ? POLLERR : 0));
}

// POLLNVAL has no counterpart in the library's flags, so a bad descriptor is reported as an error.
pa_io_event_flags_t flagsOf(short revents) {
  return pa_io_event_flags_t((revents & POLLIN ? PA_IO_EVENT_INPUT : 0) |
                             (revents & POLLOUT ? PA_IO_EVENT_OUTPUT : 0) |
                             (revents & POLLHUP ? PA_IO_EVENT_HANGUP : 0) |
                             (revents & (POLLERR | POLLNVAL) ? PA_IO_EVENT_ERROR : 0));
}

// The library's event handles are opaque: ours stand behind them.
template <typename Event, typename Handle>
Event& eventOf(Handle* handle) {
  // Valid only for the very type whose address handleOf turned into the handle; nothing checks
  // this at run time.
  return *reinterpret_cast<Event*>(handle);
}
template <typename Handle, typename Event>
Handle* handleOf(Event* event) {
  return reinterpret_cast<Handle*>(event);
}

}  // namespace

ClientEvents::ClientEvents(std::function<void()> wake) : wake_(std::move(wake)) {
  // The entries are positional and must follow the field order of pa_mainloop_api. The first is
  // the userdata from which of() recovers this object.
  api_ = pa_mainloop_api{this,
                         ioNew,
                         ioEnable,
                         markFreed<Io, pa_io_event>,
                         setDestroy<Io, pa_io_event, pa_io_event_destroy_cb_t>,
                         timeNew,
                         timeRestart,
                         markFreed<Timer, pa_time_event>,
                         setDestroy<Timer, pa_time_event, pa_time_event_destroy_cb_t>,
                         deferNew,
                         deferEnable,
                         markFreed<Deferred, pa_defer_event>,
                         setDestroy<Deferred, pa_defer_event, pa_defer_event_destroy_cb_t>,
                         quit};
}

ClientEvents::~ClientEvents() {
  // Everything left is marked as freed so that the destroy callbacks still run, while api_ and the
  // lists exist.
  for (auto& io : ios_) io->freed = true;
  for (auto& timer : timers_) timer->freed = true;
  for (auto& deferred : deferreds_) deferred->freed = true;
  anyFreed_ = true;
  letGoOfTheFreed();
}

ClientEvents& ClientEvents::of(pa_mainloop_api* api) {
  return *static_cast<ClientEvents*>(api->userdata);
}

void ClientEvents::wakeTheWait() const {
  if (wake_) wake_();
}

std::optional<ClientEvents::Clock::time_point> ClientEvents::prepare(
    std::vector<pollfd>& descriptors) {
  // descriptors and polled_ are filled in step: entry i of one belongs to entry i of the other,
  // and dispatch relies on that.
  descriptors.clear();
  polled_.clear();
  for (const auto& io : ios_) {
    // An event that wants nothing must be left out entirely, because poll reports hangups and
    // errors even when no events are requested.
    if (io->freed || io->wanted == 0) continue;
    descriptors.push_back(pollfd{io->descriptor, pollEventsOf(io->wanted), 0});
    polled_.push_back(io.get());
  }
  const auto waiting = [](const auto& deferred) { return !deferred->freed && deferred->enabled; };
  // A pending deferred event makes the deadline now, so the wait returns at once.
  if (std::any_of(deferreds_.begin(), deferreds_.end(), waiting)) return Clock::now();
  std::optional<Clock::time_point> until;
  for (const auto& timer : timers_) {
    if (timer->freed || !timer->due) continue;
    if (!until || *timer->due < *until) until = timer->due;
  }
  // Empty when no timer is armed: only a descriptor or a wake then ends the wait.
  return until;
}

// Expects the descriptors from the last prepare, in the same order, with revents filled in.
// Returns the number of callbacks run, or -1 once quit was called; the freed events are cleaned up
// in both cases.
int ClientEvents::dispatch(std::span<const pollfd> descriptors) {
  int ran = 0;
  // Callbacks may add events: those wait for the next pass.
  const auto now = Clock::now();
  const std::size_t timerCount = timers_.size();
  for (std::size_t i = 0; i < timerCount && !quitting_; ++i) {
    // The reference survives a callback that grows the vector, since the events live on the heap
    // behind unique_ptr.
    Timer& timer = *timers_[i];
    if (timer.freed || !timer.due || *timer.due > now) continue;
    // Timers fire once. Disarming comes before the callback so that a restart from inside it is
    // kept.
    timer.due.reset();
    timer.callback(&api_, handleOf<pa_time_event>(&timer), &timer.asked, timer.userdata);
    ++ran;
  }
  for (std::size_t i = 0; i < polled_.size() && i < descriptors.size() && !quitting_; ++i) {
    Io& io = *polled_[i];
    // What the event still asks for: a callback before it may have changed that.
    const auto ready =
        short(descriptors[i].revents & (pollEventsOf(io.wanted) | POLLERR | POLLHUP | POLLNVAL));
    // An earlier callback in this pass may have freed this event; its memory is still there, so
    // the flag can be read.
    if (io.freed || ready == 0) continue;
    io.callback(&api_, handleOf<pa_io_event>(&io), io.descriptor, flagsOf(ready), io.userdata);
    ++ran;
  }
  // Last, so that what the callbacks above handed over (a block's release, say) goes out in this
  // pass rather than costing another.
  const std::size_t deferredCount = deferreds_.size();
  for (std::size_t i = 0; i < deferredCount && !quitting_; ++i) {
    Deferred& deferred = *deferreds_[i];
    if (deferred.freed || !deferred.enabled) continue;
    deferred.callback(&api_, handleOf<pa_defer_event>(&deferred), deferred.userdata);
    ++ran;
  }
  // These are raw pointers, so they are dropped before the events behind them are deleted.
  polled_.clear();
  letGoOfTheFreed();
  return quitting_ ? -1 : ran;
}

void ClientEvents::letGoOfTheFreed() {
  // Clears the flag before working, so that any event freed from here on raises it again.
  if (!std::exchange(anyFreed_, false)) return;
  const auto letGo = [](auto& events, auto destroy) {
    // Destroy callbacks may free further events: those are marked, and taken on the next round.
    std::remove_reference_t<decltype(events)> gone;
    // Closes the gaps in order: from A, B, C with B freed, B moves to `gone`, C moves into the
    // second slot and the leftover tail is erased.
    auto kept = events.begin();
    for (auto& event : events) {
      if (event->freed) {
        gone.push_back(std::move(event));
      } else {
        if (&*kept != &event) *kept = std::move(event);
        ++kept;
      }
    }
    events.erase(kept, events.end());
    // Runs after the erase, so a destroy callback that adds events finds the list in a consistent
    // state. The events in `gone` are deleted only after the last of these calls.
    for (auto& event : gone) destroy(*event);
  };
  while (true) {
    letGo(ios_, [this](Io& io) {
      if (io.destroy) io.destroy(&api_, handleOf<pa_io_event>(&io), io.userdata);
    });
    letGo(timers_, [this](Timer& timer) {
      if (timer.destroy) timer.destroy(&api_, handleOf<pa_time_event>(&timer), timer.userdata);
    });
    letGo(deferreds_, [this](Deferred& deferred) {
      if (deferred.destroy)
        deferred.destroy(&api_, handleOf<pa_defer_event>(&deferred), deferred.userdata);
    });
    // A timer's destroy callback may free an io event whose list was already handled, hence
    // another round until none is marked.
    if (!std::exchange(anyFreed_, false)) return;
  }
}

pa_io_event* ClientEvents::ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events,
                                 pa_io_event_cb_t callback, void* userdata) {
  ClientEvents& self = of(api);
  self.ios_.push_back(std::make_unique<Io>(&self, callback, userdata, fd, events));
  self.wakeTheWait();
  return handleOf<pa_io_event>(self.ios_.back().get());
}

void ClientEvents::ioEnable(pa_io_event* event, pa_io_event_flags_t events) {
  Io& io = eventOf<Io>(event);
  // No change means no wake, which spares the loop a needless pass.
  if (io.wanted == events) return;
  io.wanted = events;
  io.owner->wakeTheWait();
}

pa_time_event* ClientEvents::timeNew(pa_mainloop_api* api, const timeval* when,
                                     pa_time_event_cb_t callback, void* userdata) {
  ClientEvents& self = of(api);
  self.timers_.push_back(std::make_unique<Timer>(&self, callback, userdata));
  Timer& timer = *self.timers_.back();
  timer.set(when);
  // A disabled timer cannot shorten the wait, so only an armed one interrupts it.
  if (timer.due) self.wakeTheWait();
  return handleOf<pa_time_event>(&timer);
}

void ClientEvents::timeRestart(pa_time_event* event, const timeval* when) {
  Timer& timer = eventOf<Timer>(event);
  timer.set(when);
  if (timer.due) timer.owner->wakeTheWait();
}

pa_defer_event* ClientEvents::deferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback,
                                       void* userdata) {
  ClientEvents& self = of(api);
  self.deferreds_.push_back(std::make_unique<Deferred>(&self, callback, userdata));
  self.wakeTheWait();
  return handleOf<pa_defer_event>(self.deferreds_.back().get());
}

void ClientEvents::deferEnable(pa_defer_event* event, int enabled) {
  Deferred& deferred = eventOf<Deferred>(event);
  if (deferred.enabled == (enabled != 0)) return;
  deferred.enabled = enabled != 0;
  // Disabling needs no wake: at worst the loop makes one pass that finds nothing to run.
  if (deferred.enabled) deferred.owner->wakeTheWait();
}

template <typename Event, typename Handle>
void ClientEvents::markFreed(Handle* handle) {
  Event& event = eventOf<Event>(handle);
  event.freed = true;
  event.owner->anyFreed_ = true;
}

template <typename Event, typename Handle, typename Destroy>
void ClientEvents::setDestroy(Handle* handle, Destroy destroy) {
  eventOf<Event>(handle).destroy = destroy;
}

// The library's return value is ignored. The flag stops the current pass before its next callback,
// and the wake brings a waiting loop round to see the -1 from dispatch.
void ClientEvents::quit(pa_mainloop_api* api, int) {
  ClientEvents& self = of(api);
  self.quitting_ = true;
  self.wakeTheWait();
}

}  // namespace vellumor::platform::pulse
