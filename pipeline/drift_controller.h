#pragma once

#include <cstdint>

namespace vellumor {

// Keeps a ring's fill near its target by steering how fast its reader consumes it, without
// modulating the audio: the ratio holds still while the fill stays within the swing its writer's
// delivery pattern explains, and glides only when the error is real.
//
// The fill is sampled once per tick, so blocks arriving unevenly, or at nearly the tick's own
// period, make it swing by up to a block (and more when blocks come late) with no real error: a
// loop that followed it would turn that swing into frequency modulation. So the controller
// - smooths the fill over about a second, and watches how far the raw fill swings (at least the
//   writer's block, as the caller says);
// - estimates the writer's clock from its books: since it settled, the fill plus what steering
//   took beyond one sample per output sample grows at the writer's clock; a least-squares slope
//   over the whole span averages the delivery swing out, so the estimate sharpens as it grows;
// - holds the ratio at that estimate while the smoothed fill stays within half the swing plus
//   2 ms of its target (the dead band), taking the sharper estimate every five minutes;
// - once the fill leaves the band, takes the estimate afresh and steers the fill back towards the
//   target, in proportion to the error (time constant 20 s, at most 300 ppm beyond the clock),
//   until it is within a quarter of the band; after the first start it steers so for 30 s (after
//   a stall or a restart for 10 s), eight times as firmly and unbounded, before it holds. The ratio
//   is slew-limited: it glides, it never steps.
//
// Values are relative ratio offsets: +0.0005 means 1.0005 input samples per output sample.
// Pure arithmetic, called once per 20 ms tick on the reader's queue.
class DriftController {
 public:
  static constexpr double kMaxOffset = 1e-3;

  // Starts (again) from a fill at its target, keeping the clock estimate learnt so far.
  void settle(double targetFill);

  // One tick: `fill` and `targetFill` in samples at 48000 Hz; `deliverySwing` is how far the
  // writer's blocks alone move the fill (its block size). Returns the ratio offset to apply.
  double update(double fill, double targetFill, double deliverySwing);

  double offset() const { return offset_; }
  double smoothedFill() const { return smoothedFill_; }
  // How far the smoothed fill may stray from its target before the ratio moves, in samples.
  double deadBand() const { return deadBand_; }
  // The writer's clock against the reader's as the books tell it so far, in parts per million.
  double clockOffsetPpm() const { return booksClock() * 1e6; }

 private:
  void watchSwing(double fill);
  double booksClock() const;

  double smoothedFill_ = 0.0;
  double clock_ = 0.0;
  double offset_ = 0.0;
  double deadBand_ = 0.0;
  // The raw fill's swing: the largest seen over a second since settling, and this second's.
  double swing_ = 0.0;
  double secondLowest_ = 0.0;
  double secondHighest_ = 0.0;
  std::int64_t secondTicks_ = 0;
  // Since settling: per tick, the fill plus what the steering took beyond one sample per output
  // sample so far, summed for a least-squares slope.
  struct Books {
    std::int64_t ticks = 0;
    double extraTaken = 0.0;
    double sumN = 0.0;
    double sumG = 0.0;
    double sumNN = 0.0;
    double sumNG = 0.0;
    void enter(double fill, double offset);
  };
  Books books_;
  std::int64_t shortestBooks_ = 0;
  // Steering (not holding), and for how many more ticks at least.
  bool correcting_ = true;
  std::int64_t learningTicks_ = 0;
  std::int64_t heldTicks_ = 0;  // since the hold began or last took the books' estimate
  bool learnt_ = false;
};

}  // namespace vellumor
