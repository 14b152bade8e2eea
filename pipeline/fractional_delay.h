#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace vellumor {

// Delays a stream by kWholeDelay samples plus a fraction of one, settable between calls, through
// a windowed-sinc interpolator: flat to within a small fraction of a decibel up to about 0.4 of the
// sample rate. A fraction that moves slowly moves the stream smoothly, as a clock does. Carries
// its history from one call to the next; allocates nothing.
class FractionalDelay {
 public:
  static constexpr std::size_t kTaps = 32;
  // The delay at a fraction of zero: the kernel is centred this far into its history.
  static constexpr std::size_t kWholeDelay = kTaps / 2 - 1;

  FractionalDelay() { setFraction(0.0); }

  // `fraction` in [0, 1).
  void setFraction(double fraction);

  // Writes `input` delayed into `output` (of the same length; may not overlap it).
  void process(std::span<const float> input, std::span<float> output);

 private:
  std::array<float, kTaps> kernel_{};
  std::array<float, kTaps> history_{};  // the newest inputs, newest first
};

}  // namespace vellumor
