/*
 * Keeps registered observers in a map under one mutex and turns each post into submissions to the
 * matching observers' queues. Posting copies the matches while locked and submits after unlocking,
 * so no queue is called with the mutex held.
 */
#include "platform/notification_center.h"

#include <vector>

namespace vellumor::platform {

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* object,
                                                          std::shared_ptr<Queue> queue,
                                                          Task handler) {
  std::lock_guard lock(mutex_);
  const Token token = nextToken_++;
  observers_.emplace(token, Observer{std::move(name), object, std::move(queue),
                                     std::make_shared<Task>(std::move(handler))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

void NotificationCenter::post(const std::string& name, const void* object) {
  std::vector<Observer> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, observer] : observers_) {
      // The object is compared by address, and null is no wildcard: it matches only observers
      // registered with null.
      if (observer.name == name && observer.object == object) matching.push_back(observer);
    }
  }
  for (auto& observer : matching) {
    // The shared handler stays alive in the submitted task even if its observer is removed first.
    observer.queue->async([handler = observer.handler] { (*handler)(); });
  }
}

}  // namespace vellumor::platform
