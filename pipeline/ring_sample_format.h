#pragma once

#include <cstdint>

namespace vellumor {

// Every capture side brings its samples to mono float at this rate before writing a ring, and the
// mixer reads, steers and mixes at it.
inline constexpr double kRingSampleRate = 48000.0;
// For the reports, which give ring fills and drops in milliseconds.
inline constexpr double kRingSamplesPerMillisecond = kRingSampleRate / 1000.0;

// One mixer tick (20 ms) takes this many samples from each ring and mixes a chunk of as many
// frames.
inline constexpr std::int64_t kChunkFrames = 960;

}  // namespace vellumor
