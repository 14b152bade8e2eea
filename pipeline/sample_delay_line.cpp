/*
 * Stores each sample in a ring, then reads the one delay_ slots back, so zero delay passes input
 * straight through.
 */
#include "pipeline/sample_delay_line.h"

#include <algorithm>

namespace vellumor {

SampleDelayLine::SampleDelayLine(std::size_t maxDelay) : history_(maxDelay + 1, 0.0f) {}

void SampleDelayLine::setDelay(std::size_t delay) { delay_ = std::min(delay, history_.size() - 1); }

void SampleDelayLine::process(std::span<const float> input, std::span<float> output) {
  const std::size_t size = history_.size();
  for (std::size_t i = 0; i < input.size(); ++i) {
    history_[next_] = input[i];
    // Adding size avoids unsigned wraparound: size 5, next_ 1, delay_ 3 reads slot 3.
    output[i] = history_[(next_ + size - delay_) % size];
    next_ = (next_ + 1) % size;
  }
}

}  // namespace vellumor
