#pragma once

#include <cstdint>

namespace vellumor {

// The input node's bus that carries the microphone and its tap.
inline constexpr std::uint32_t kMicBus = 0;

}  // namespace vellumor
