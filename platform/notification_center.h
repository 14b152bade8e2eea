#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch.h"

namespace vellumor::platform {

inline constexpr const char* kAudioEngineConfigurationChangeNotification =
    "AVAudioEngineConfigurationChangeNotification";

// Delivers named notifications about one object to observers registered for that name and object.
// Thread-safe: post() may be called from any thread; handlers run on the observer's queue.
class NotificationCenter {
 public:
  using Token = std::uint64_t;

  Token addObserver(std::string name, const void* object, std::shared_ptr<Queue> queue,
                    Task handler);
  // Handlers already submitted to their queue may still run; later posts no longer reach it.
  void removeObserver(Token token);
  void post(const std::string& name, const void* object);

 private:
  struct Observer {
    std::string name;
    const void* object;
    std::shared_ptr<Queue> queue;
    std::shared_ptr<Task> handler;
  };
  std::mutex mutex_;
  Token nextToken_ = 1;
  std::map<Token, Observer> observers_;
};

}  // namespace vellumor::platform
