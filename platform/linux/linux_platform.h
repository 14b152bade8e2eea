#pragma once

#include <memory>

#include "platform/platform.h"

namespace vellumor::platform {

// The real platform on a Linux desktop: the POSIX runtime for queues, timers and the process, and
// the audio server (PulseAudio, or PipeWire's PulseAudio service) for the microphone, the system
// audio and the permission answer. Made once per process and kept for its whole life.
class LinuxPlatform {
 public:
  LinuxPlatform();
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  const Platform& platform() const { return *platform_; }

 private:
  struct Services;
  std::unique_ptr<Services> services_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace vellumor::platform
