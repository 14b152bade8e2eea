/*
 * Keeps one client context to the audio server alive and tells listeners when it comes, goes or
 * changes its default devices. A connect attempt moves through the context's state callback to a
 * subscription and a question for the defaults, and the answer to that question makes the
 * connection ready. A failure puts it down, arms a retry timer and later starts over with a fresh
 * context. Blocking waits sleep until the loop is signalled and are bounded by deferred timers.
 * All of this state is shared between callers and the library's thread under the loop's lock.
 */
#include "platform/linux/pulse_connection.h"

#include <algorithm>

namespace vellumor::platform::pulse {

namespace {

// In microseconds: 500 * 1000 = 500000, which makes two attempts a second.
constexpr pa_usec_t kRetryInterval = 500 * PA_USEC_PER_MSEC;

std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

PulseConnection::Lock::Lock(PulseConnection& connection)
    : loop_(connection.loop_), locked_(!connection.isOnLibraryThread()) {
  // The choice made at construction is kept in locked_, so the destructor unlocks exactly when
  // this locked.
  if (locked_) loop_.lock();
}

PulseConnection::Lock::~Lock() {
  if (locked_) loop_.unlock();
}

PulseConnection::PulseConnection(std::string clientName, ConnectionPacing pacing)
    : clientName_(std::move(clientName)),
      pacing_(pacing),
      loop_("pulse-client", pacing.longestPace) {
  loop_.start([this] { return onlyDataExpected(); });
  Lock lock(*this);
  // Only begins the attempt; ensureReady() is what waits for its outcome.
  connect();
}

PulseConnection::~PulseConnection() {
  {
    Lock lock(*this);
    // Timers and the context belong to the loop's api, so they are released under the lock while
    // the loop still runs. The loop is stopped after the lock has been given back.
    listeners_.clear();
    auto* api = loop_.api();
    if (retryTimer_) api->time_free(retryTimer_);
    retryTimer_ = nullptr;
    for (const auto& [event, deferred] : deferred_) api->time_free(event);
    deferred_.clear();
    dropContext();
  }
  loop_.stop();
}

bool PulseConnection::isOnLibraryThread() const { return loop_.isInThread(); }

bool PulseConnection::ensureReady() {
  // Does not wait for the retry timer. If that timer is still pending it fires later, finds the
  // phase no longer down and does nothing.
  if (phase_ == Phase::down) connect();
  if (!waitUntil([this] { return phase_ != Phase::connecting; })) {
    // A server that accepts but never answers is as good as none; try again later.
    dropContext();
    // dropContext() has silenced the state callback, so contextFailed() will not run for this
    // attempt and its bookkeeping is done here. Listeners are not told, as the connection was
    // never ready.
    lastError_ = PA_ERR_TIMEOUT;
    phase_ = Phase::down;
    scheduleRetry();
  }
  return phase_ == Phase::ready;
}

int PulseConnection::lastError() const {
  return context_ && phase_ == Phase::ready ? pa_context_errno(context_) : lastError_;
}

std::string PulseConnection::lastErrorText() const { return pa_strerror(lastError()); }

void PulseConnection::signal() { loop_.signal(); }

void PulseConnection::waitForEvent() { loop_.wait(); }

bool PulseConnection::onlyDataExpected() const {
  // The library counts the answers its context awaits and the requests not yet sent. Asked only
  // when ready: on a context in any other state the question itself would set its error.
  return context_ && phase_ == Phase::ready &&
         ClientLoop::Clock::now() - lastNotice_ > pacing_.afterNotice &&
         pa_context_is_pending(context_) == 0;
}

void PulseConnection::addListener(ConnectionListener* listener) { listeners_.push_back(listener); }

void PulseConnection::removeListener(ConnectionListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

template <class Notify>
void PulseConnection::notifyListeners(const Notify& notify) {
  // A copy, so that a listener may add or remove listeners while being told.
  const auto listeners = listeners_;
  for (auto* listener : listeners) {
    // Looked up again in the live list, because a listener called earlier in this round may have
    // removed this one, which may no longer exist. A listener added during the round is not in the
    // copy and misses this notice.
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
      notify(*listener);
    }
  }
}

void PulseConnection::connect() {
  dropContext();
  context_ = pa_context_new(loop_.api(), clientName_.c_str());
  if (!context_) {
    lastError_ = PA_ERR_INTERNAL;
    scheduleRetry();
    return;
  }
  pa_context_set_state_callback(context_, onContextState, this);
  pa_context_set_subscribe_callback(context_, onSubscription, this);
  // Set before the connect call, since the state callback can already run inside it.
  phase_ = Phase::connecting;
  // Never start a server of our own: the tool uses the one the desktop runs.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    contextFailed();
  }
}

void PulseConnection::dropContext() {
  if (!context_) return;
  // Disconnecting moves the context to the terminated state. With the callback still set, that
  // would run contextFailed() and count a deliberate drop as a lost server.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

void PulseConnection::onContextState(pa_context* context, void* userdata) {
  auto* self = static_cast<PulseConnection*>(userdata);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      self->contextBecameReady();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      self->contextFailed();
      break;
    default:
      break;
  }
  self->signal();
}

void PulseConnection::contextBecameReady() {
  const auto mask = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
  // Subscribing comes before asking for the defaults, so a change made after that answer still
  // arrives as an event. Giving back the operation does not cancel the request.
  if (auto* operation = pa_context_subscribe(context_, mask, nullptr, nullptr)) {
    pa_operation_unref(operation);
  }
  // Ready only once the defaults are known, so that waiters and listeners can rely on them.
  refreshDefaults();
}

void PulseConnection::contextFailed() {
  // Only the loss of a ready connection is announced; failed attempts in between stay silent.
  // Phase and defaults are reset first, so listeners already see the connection as down. The
  // context is not freed here, because this may run inside its own callback; the next connect()
  // drops it.
  const bool wasReady = phase_ == Phase::ready;
  if (context_) lastError_ = pa_context_errno(context_);
  // A failure must not be reported as PA_OK, which callers would read as success.
  if (lastError_ == PA_OK) lastError_ = PA_ERR_CONNECTIONTERMINATED;
  phase_ = Phase::down;
  defaults_ = {};
  if (wasReady) notifyListeners([](ConnectionListener& listener) { listener.connectionLost(); });
  scheduleRetry();
  signal();
}

void PulseConnection::refreshDefaults() {
  auto* operation = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<PulseConnection*>(userdata);
        if (!info) return;  // the context failed meanwhile; its state callback says so
        const ServerDefaults previous = self->defaults_;
        self->defaults_ = {textOrEmpty(info->default_sink_name),
                           textOrEmpty(info->default_source_name)};
        // The first answer after connecting completes the connection, even if both names are
        // empty. Later answers reach listeners only when a name differs, so a server event that
        // leaves both defaults alone goes unnoticed.
        if (self->phase_ != Phase::ready) {
          self->phase_ = Phase::ready;
          self->lastNotice_ = ClientLoop::Clock::now();
          self->notifyListeners([](ConnectionListener& listener) { listener.connectionReady(); });
        } else if (previous != self->defaults_) {
          self->notifyListeners([&](ConnectionListener& listener) {
            listener.defaultsChanged(previous, self->defaults_);
          });
        }
        self->signal();
      },
      this);
  if (operation) pa_operation_unref(operation);
}

void PulseConnection::onSubscription(pa_context*, pa_subscription_event_type_t event,
                                     std::uint32_t index, void* userdata) {
  auto* self = static_cast<PulseConnection*>(userdata);
  // Every notice restarts the quiet period. With afterNotice at 2 s, a notice at 10 s keeps
  // onlyDataExpected() false until just past 12 s.
  self->lastNotice_ = ClientLoop::Clock::now();
  const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    // Device events before readiness are dropped, while a server event refreshes the defaults in
    // any phase.
    self->refreshDefaults();
  } else if (self->phase_ == Phase::ready) {
    self->notifyListeners(
        [&](ConnectionListener& listener) { listener.deviceEvent(event, index); });
  }
}

pa_time_event* PulseConnection::startTimer(pa_usec_t delay, pa_time_event_cb_t callback) {
  // The api takes an absolute time, so the delay is added to the present wall clock.
  timeval when{};
  pa_timeval_add(pa_gettimeofday(&when), delay);
  auto* api = loop_.api();
  return api->time_new(api, &when, callback, this);
}

void PulseConnection::scheduleRetry() {
  // One timer at most: a second failure while one is pending keeps the earlier due time.
  if (!retryTimer_) retryTimer_ = startTimer(kRetryInterval, onRetryTimer);
}

void PulseConnection::defer(const void* owner, pa_usec_t delay, std::function<void()> task) {
  // The timer itself is the key, which is how its callback finds the task to run.
  deferred_.emplace(startTimer(delay, onDeferredTimer), Deferred{owner, std::move(task)});
}

void PulseConnection::cancelDeferred(const void* owner) {
  auto* api = loop_.api();
  std::erase_if(deferred_, [&](const auto& entry) {
    if (entry.second.owner != owner) return false;
    api->time_free(entry.first);
    return true;
  });
}

void PulseConnection::onDeferredTimer(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                                      void* userdata) {
  auto* self = static_cast<PulseConnection*>(userdata);
  api->time_free(event);
  const auto found = self->deferred_.find(event);
  if (found == self->deferred_.end()) return;
  // Taken out and erased before it runs, so that the task may itself defer or cancel without
  // disturbing an entry in use.
  auto task = std::move(found->second.task);
  self->deferred_.erase(found);
  task();
}

void PulseConnection::onRetryTimer(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                                   void* userdata) {
  auto* self = static_cast<PulseConnection*>(userdata);
  api->time_free(event);
  self->retryTimer_ = nullptr;
  if (self->phase_ == Phase::down) self->connect();
}

}  // namespace vellumor::platform::pulse
