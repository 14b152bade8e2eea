#pragma once

#include <span>

namespace vellumor {

// Root mean square in 32-bit float arithmetic, squares summed in index order; 0.0 when empty.
float rootMeanSquare(std::span<const float> samples);

// The largest absolute sample value; 0.0 when empty.
float peakLevel(std::span<const float> samples);

}  // namespace vellumor
