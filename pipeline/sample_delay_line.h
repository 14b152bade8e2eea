#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vellumor {

// Delays a stream of samples by a whole number of samples, up to the capacity it is made with;
// the delay can be changed between calls (the samples already held are kept, so a longer delay
// repeats nothing and a shorter one skips). Allocates only when made.
class SampleDelayLine {
 public:
  explicit SampleDelayLine(std::size_t maxDelay);

  std::size_t delay() const { return delay_; }
  void setDelay(std::size_t delay);  // clamped to the capacity

  // Writes `input` delayed into `output` (of the same length; may not overlap it).
  void process(std::span<const float> input, std::span<float> output);

 private:
  std::vector<float> history_;  // a circular buffer of the newest samples, zeros at first
  std::size_t next_ = 0;        // where the next input sample goes
  std::size_t delay_ = 0;
};

}  // namespace vellumor
