#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pipeline/steering_taps.h"

namespace vellumor {

// One channel read at a rate within 0.1 % of the rate it is written out at: each output sample
// interpolates the input at a read position that advances by the ratio (input samples per output
// sample) from one output to the next. The position is fixed point with 32 fractional bits and
// the ratio may change at any output without a jump in it, so a moving ratio never clicks.
//
// The kernel (kSteeringTaps) is a 16-tap windowed sinc interpolated between 257 tabulated
// positions: flat to 8 kHz, images of any tone more than 120 dB down. It is linear phase, so its
// delay is the same at every ratio and frequency: output sample n stands for input sample
// p(n) - kDelay, where p(0) = 0 and p(n + 1) = p(n) + the ratio in force at output n.
//
// Input is appended to a window that keeps the samples the next output still needs (the window
// starts as silence before the first input sample). Allocates nothing. Not thread-safe: one
// caller at a time.
class SteeringResampler {
 public:
  // The group delay in input samples: 0.17 ms at 48 kHz.
  static constexpr std::size_t kDelay = kSteeringTapCount / 2;
  // The most input that may wait in the window beyond what the next output needs.
  static constexpr std::size_t kMostInput = 2048;

  // Input samples per output sample from the next output on; within 0.5 .. 2.
  void setRatio(double ratio);
  double ratio() const;

  // Input samples to append before `outputs` more outputs can be made at the current ratio.
  std::size_t inputNeeded(std::size_t outputs) const;
  // Room for `count` more input samples (at most inputRoom()); commit them with appendInput.
  std::span<float> inputSpace(std::size_t count);
  std::size_t inputRoom() const { return window_.size() - count_; }
  void appendInput(std::size_t count);
  // Input appended but not yet reached by the outputs' kernels.
  std::size_t pendingInput() const;
  // Forgets up to `count` of the oldest pending samples (a jump forward in the input).
  void discardPending(std::size_t count);

  // Writes as many of output.size() samples as the window holds input for; returns that count.
  std::size_t process(std::span<float> output);

 private:
  static constexpr int kFractionBits = 32;

  std::size_t readIndex() const { return std::size_t(position_ >> kFractionBits); }
  void dropUsedInput();

  alignas(64) std::array<float, kSteeringTapCount + kMostInput> window_{};
  std::size_t count_ = kSteeringTapCount - 1;  // the silence the first output looks back on
  std::uint64_t position_ = 0;                 // of the next output in window_, fixed point
  std::uint64_t step_ = std::uint64_t{1} << kFractionBits;  // the ratio, fixed point
};

}  // namespace vellumor
