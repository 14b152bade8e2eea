#pragma once

#include <functional>

namespace vellumor::platform {

class MicrophonePermission {
 public:
  virtual ~MicrophonePermission() = default;
  // Answers once, true when access is granted, on any thread and at any later time.
  virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

}  // namespace vellumor::platform
