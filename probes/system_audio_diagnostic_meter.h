#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dispatch.h"

namespace vellumor {

// What the meter has measured so far.
struct SystemAudioDiagnosticReading {
  std::int64_t callbackCount = 0;
  float peak = 0.0f;  // largest absolute sample value seen
};

// Counts sample deliveries and keeps their loudest sample. The two measurements are only touched on
// the meter's own serial queue, so record() never blocks the capture's callback queue.
class SystemAudioDiagnosticMeter : public std::enable_shared_from_this<SystemAudioDiagnosticMeter> {
 public:
  static std::shared_ptr<SystemAudioDiagnosticMeter> make(platform::Dispatch& dispatch);

  // Any thread. Queues the measurement and returns at once; the queued item holds the meter weakly.
  void record(std::vector<float> samples);

  // Any thread but the meter's queue. Waits for the queue, so every delivery recorded before the
  // call is included.
  SystemAudioDiagnosticReading snapshot();

 private:
  explicit SystemAudioDiagnosticMeter(platform::Dispatch& dispatch);

  void measure(const std::vector<float>& samples);  // on queue_ only

  const std::shared_ptr<platform::Queue> queue_;
  SystemAudioDiagnosticReading reading_;  // guarded by queue_
};

}  // namespace vellumor
