#pragma once

#include <cstdint>
#include <span>

#include "platform/audio/pcm_buffer.h"
#include "platform/dispatch.h"
#include "platform/sim/scenario.h"

namespace vellumor::sim {

// Successive blocks of `frames` frames read from a device's sample clock at a nominal `sampleRate`,
// running `timing.clockPpm` off the host clock, the first one beginning at the first sample at or
// after `start`. Block k is due once its last frame has been captured. Times come from sample
// counts, never from sums, so the cadence cannot drift.
class BlockCadence {
 public:
  // A rate a device clock can run at; a device reporting another one delivers nothing.
  static bool isUsableRate(double sampleRate) { return sampleRate >= 1.0 && sampleRate <= 1e7; }

  BlockCadence(double sampleRate, std::uint32_t frames, platform::Duration start,
               const DeviceTiming& timing = {});

  // The nominal rate: the rate signals are rendered at and the format reports.
  double sampleRate() const { return sampleRate_; }
  std::uint32_t frames() const { return frames_; }
  std::int64_t firstSampleOf(std::uint64_t block) const;
  platform::Duration dueTimeOf(std::uint64_t block) const;
  // The moment of a device sample on the virtual clock.
  platform::Duration timeOfSample(std::int64_t sample) const;
  // When block k reaches the process: its due time, plus its jitter, never before block k - 1,
  // and held back to the end of any stall it falls into. Call in block order, once per block.
  platform::Duration deliveryTimeOf(std::uint64_t block);

 private:
  platform::Duration jitterOf(std::uint64_t block) const;

  double sampleRate_;
  long double hostRate_;  // device samples per host second
  std::uint32_t frames_;
  DeviceTiming timing_;
  std::int64_t startSample_;
  platform::Duration lastDelivery_{};
};

// The mono samples of `signal` for device samples [firstSample, firstSample + out.size()) of a
// device running at `sampleRate`.
void renderSignal(const Signal& signal, double sampleRate, std::int64_t firstSample,
                  std::span<float> out);

// Puts `mono` into every channel of `buffer` (any sample type and layout) and sets its frame
// length to the samples given (at most its capacity).
void fillEveryChannel(platform::PcmBuffer& buffer, std::span<const float> mono);

}  // namespace vellumor::sim
