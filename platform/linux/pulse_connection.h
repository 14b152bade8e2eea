#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/client_loop.h"

namespace vellumor::platform::pulse {

// The server's current default devices, by name ("" when the server names none).
struct ServerDefaults {
  std::string sinkName;
  std::string sourceName;
  bool operator==(const ServerDefaults&) const = default;
};

// Told about the connection's life. Every call comes on the client library's thread with the
// connection's lock held: it may start client-library work but must never wait for an answer.
class ConnectionListener {
 public:
  virtual ~ConnectionListener() = default;
  // The server accepted the connection and its defaults are known.
  virtual void connectionReady() {}
  // The server went away; every stream of the connection is dead.
  virtual void connectionLost() {}
  virtual void defaultsChanged(const ServerDefaults& /*previous*/,
                               const ServerDefaults& /*current*/) {}
  // A sink or source was added, changed or removed.
  virtual void deviceEvent(pa_subscription_event_type_t /*event*/, std::uint32_t /*index*/) {}
};

// True when a subscription event is of `facility` (a sink, a source...) and `type` (new,
// change...).
inline bool isSubscriptionEvent(pa_subscription_event_type_t event, unsigned facility,
                                unsigned type) {
  return (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == facility &&
         (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == type;
}

// When the connection's loop may leave streamed audio waiting until its hosted work is due (see
// PulseConnection).
struct ConnectionPacing {
  // How long after the server's last notice (or the connection becoming ready) the loop keeps
  // watching the server.
  ClientLoop::Clock::duration afterNotice = std::chrono::seconds(2);
  // Hosted work due later than this is waited for with the server watched. The mixing timer ticks
  // every 20 ms, so it is always paced to.
  ClientLoop::Clock::duration longestPace = std::chrono::milliseconds(50);
};

// One main loop on a thread of its own (ClientLoop) and one context, shared by every audio service
// of the process. The loop's thread also serves the queues handed to queueHost().
//
// Thread rules: every method (and every client-library call on context()) needs the lock, taken
// with Lock. Callbacks of the library run on its own thread and already hold it. await() and
// ensureReady() wait for the library's thread, so they must never be called on it.
//
// When the server goes away the connection tells its listeners and tries again twice a second, so
// services recover when a server is back.
//
// While connected with no answer outstanding and no notice from the server for a while, only
// streamed audio is expected, and the loop may leave it waiting until its hosted work is due (see
// ClientLoop). Any answer awaited, by a caller or by the library's thread itself, ends that, and so
// does a notice: devices and defaults tend to change in bursts, and the services follow each step.
class PulseConnection {
 public:
  // Holds the main loop's lock for a scope. On the library's own thread the lock is already held
  // by the library, and this does nothing.
  class Lock {
   public:
    explicit Lock(PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    ClientLoop& loop_;
    bool locked_;
  };

  explicit PulseConnection(std::string clientName, ConnectionPacing pacing = {});
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // True once connected with the defaults known; then context() is usable.
  bool isReady() const { return phase_ == Phase::ready; }
  pa_context* context() const { return context_; }
  const ServerDefaults& defaults() const { return defaults_; }
  bool isOnLibraryThread() const;
  // The queues this hosts are served on the library's thread, between its events.
  const std::shared_ptr<posix::QueueHost>& queueHost() const { return loop_.host(); }

  // Connects now when not connected and waits for that attempt's outcome; an attempt the server
  // leaves unanswered for kAnswerTimeout counts as failed. Not on the library thread.
  bool ensureReady();
  // The client library's text for why the connection or its last failed call failed.
  std::string lastErrorText() const;
  int lastError() const;

  // How long a waiting caller gives the server to answer before it takes the server as stuck.
  static constexpr pa_usec_t kAnswerTimeout = 3 * PA_USEC_PER_SEC;

  // Asks something whose answer comes through `answer` (called once on the library thread) and
  // waits for it. None when the connection died first or the server did not answer in time. Not on
  // the library thread.
  template <class Answer>
  std::optional<Answer> await(const std::function<void(std::function<void(Answer)>)>& ask) {
    if (!isReady()) return std::nullopt;
    // Shared with the question, which may still be answered after this wait has given up.
    auto answer = std::make_shared<std::optional<Answer>>();
    ask([this, answer](Answer value) {
      *answer = std::move(value);
      signal();
    });
    waitUntil([&] { return answer->has_value() || !isReady(); });
    return *answer;
  }

  // Blocks until `done` holds or kAnswerTimeout has passed; true when `done` holds. `done` is
  // tested with the lock held, after every event of the library thread. Not on the library thread.
  template <class Done>
  bool waitUntil(const Done& done) {
    bool expired = false;
    defer(&expired, kAnswerTimeout, [this, &expired] {
      expired = true;
      signal();
    });
    while (!done() && !expired) waitForEvent();
    cancelDeferred(&expired);
    return done();
  }

  // Wakes every thread blocked in a wait of this connection.
  void signal();

  // Runs `task` on the library thread (lock held) after `delay`, unless cancelled first.
  void defer(const void* owner, pa_usec_t delay, std::function<void()> task);
  // On return no deferred task of `owner` runs any more.
  void cancelDeferred(const void* owner);

  void addListener(ConnectionListener* listener);
  // On return the listener gets no further call.
  void removeListener(ConnectionListener* listener);

 private:
  enum class Phase { down, connecting, ready };

  static void onContextState(pa_context* context, void* userdata);
  static void onSubscription(pa_context* context, pa_subscription_event_type_t event,
                             std::uint32_t index, void* userdata);
  static void onRetryTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                           void* userdata);
  static void onDeferredTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                              void* userdata);
  pa_time_event* startTimer(pa_usec_t delay, pa_time_event_cb_t callback);

  void waitForEvent();
  // Nothing but streamed audio is expected from the server now (see ClientLoop's pacing).
  bool onlyDataExpected() const;
  void connect();
  void dropContext();
  void contextBecameReady();
  void contextFailed();
  void refreshDefaults();
  void scheduleRetry();
  template <class Notify>
  void notifyListeners(const Notify& notify);

  std::string clientName_;
  const ConnectionPacing pacing_;
  ClientLoop loop_;
  pa_context* context_ = nullptr;
  pa_time_event* retryTimer_ = nullptr;
  Phase phase_ = Phase::down;
  int lastError_ = PA_ERR_CONNECTIONREFUSED;
  ServerDefaults defaults_;
  ClientLoop::Clock::time_point lastNotice_{};
  std::vector<ConnectionListener*> listeners_;
  struct Deferred {
    const void* owner;
    std::function<void()> task;
  };
  std::map<pa_time_event*, Deferred> deferred_;
};

}  // namespace vellumor::platform::pulse
