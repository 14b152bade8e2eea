#pragma once

#include <optional>

#include "pipeline/device_clock_fit.h"

namespace vellumor {

// Sets the rate at which a ring's reader consumes it, from its writer's clock, so that the fill
// neither grows nor shrinks and the audio is not frequency modulated.
//
// A ring's fill swings by a whole block with every delivery, and more when blocks come late: a loop
// that steered on it would turn that swing into pitch modulation. So the ratio follows the writer's
// clock, estimated from the capture times its samples are stamped with (DeviceClockFit), and the
// fill is read off the same fitted line: where the writer's samples stand at the tick by its
// clock, less where the reader stands, a fill that does not swing with the blocks. The ratio is
// - the clock estimate, from the tick the side starts (still silent then), refreshed only when it
//   moved by more than 0.1 ppm;
// - plus a trim of at most 50 ppm that brings that fill back to within a quarter of a millisecond
//   of the one the side started with, undoing what an estimate that was still learning let it
//   drift by (time constant 30 s), and is nothing within that, so that the ratio holds still and
//   the two sides' offset moves by half a millisecond at most;
// - gliding, never stepping: at most 10 ppm per tick (a 500 ppm clock is reached within a second).
// A writer without stamps (a sound server's fragments, taken when the tick needs them) is steered
// on its fill by the trim alone: on the level its delivery pattern reaches, followed over about a
// second, late fragments aside (they lower the fill at a tick or two, and are common on a loaded
// machine). That level is left free to wander within a block and 1 ms more: it follows the phase
// between the writer's blocks and the ticks, which slides by a whole block whenever the two clocks
// differ a little, and a trim that chased it would swing the ratio by its whole range. The level
// held is the first second's, not the fill at the instant the side joined, which stands anywhere
// within the pattern's swing.
//
// Values are relative ratio offsets: +0.0005 means 1.0005 input samples per output sample.
// Pure arithmetic, called once per 20 ms tick on the reader's queue; positions count the ring's
// samples since it was made.
class DriftController {
 public:
  static constexpr double kMaxOffset = 1e-3;
  static constexpr double kMostTrim = 5e-5;

  DriftController();

  // The writer's sample at `position` was captured at `hostSeconds`.
  void stamped(double hostSeconds, double position);
  // The writer's stamps so far belong to a run that ended: the next run is fitted afresh, the
  // clock learnt so far standing until its own stamps outweigh it.
  void forgetStamps();
  // Whether the stamps so far lie on a line, the clock known from them to within 20 ppm: not so
  // when a writer that stamps on arrival hands over a stall's backlog at once.
  bool stampsFitALine() const;

  // Starts steering at the tick at `nowSeconds`, the reader at `readPosition` with `fill` samples
  // waiting, the writer's blocks `block` samples long: the fill to hold from now on. The ratio
  // takes the clock estimate at once.
  void settle(double nowSeconds, double readPosition, double fill, double block);
  // One tick. Returns the ratio offset to apply.
  double update(double nowSeconds, double readPosition, double fill);

  // The fill at `nowSeconds` by the writer's fitted clock: where its samples stand, less where the
  // reader stands at `readPosition`; nothing before a stamp.
  std::optional<double> modelledFill(double nowSeconds, double readPosition) const;

  double offset() const { return offset_; }
  double smoothedFill() const { return smoothedFill_; }
  // The writer's clock against the host's as estimated so far, in parts per million.
  double clockOffsetPpm() const { return clock() * 1e6; }

 private:
  double clock() const;
  bool followPattern(double fill);
  // The fill by the writer's fitted clock, or the pattern's level without stamps.
  double heldQuantity(double nowSeconds, double readPosition) const;

  DeviceClockFit fit_;
  double smoothedFill_ = 0.0;
  double patternFill_ = 0.0;  // the level the delivery pattern reaches, for a writer without stamps
  int ticksSettled_ = 0;      // since settling, counted up to the first second's
  double freeFill_ = 0.0;     // how far the fill may wander from the one held untrimmed
  double heldFill_ = 0.0;
  double heldClock_ = 0.0;    // the estimate the ratio follows
  bool heldByClock_ = false;  // whether heldFill_ is a fill by the writer's clock
  double offset_ = 0.0;
};

}  // namespace vellumor
