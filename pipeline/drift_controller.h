#pragma once

#include <cstdint>

namespace vellumor {

// Keeps a ring's fill at its target by steering how fast its reader consumes it: a proportional
// and integral controller on the fill smoothed over about a second, its output slew-limited and
// clamped so that the pitch never moves by more than 0.1 %. Once settled, the integral is the
// writer's clock offset against the reader's, so it is also the estimate reported.
//
// Values are relative ratio offsets: +0.0005 means 1.0005 input samples per output sample.
// Pure arithmetic, called once per 20 ms tick on the reader's queue.
class DriftController {
 public:
  static constexpr double kMaxOffset = 1e-3;

  // Starts (again) from a fill at its target, keeping the clock estimate learnt so far.
  void settle(double targetFill);

  // One tick: `fill` and `targetFill` in samples at 48000 Hz. Returns the ratio offset to apply.
  double update(double fill, double targetFill);

  double offset() const { return offset_; }
  double smoothedFill() const { return smoothedFill_; }
  // The writer's clock against the reader's, in parts per million.
  double clockOffsetPpm() const { return integral_ * 1e6; }

 private:
  double smoothedFill_ = 0.0;
  double integral_ = 0.0;
  double offset_ = 0.0;
};

}  // namespace vellumor
