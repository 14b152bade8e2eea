/*
 * Sizes the output for one captured block and converts that block in a single call on a converter
 * the caller keeps.
 */
#include "capture/single_buffer_conversion.h"

#include <cmath>
#include <limits>

#include "platform/audio/input_supply.h"

namespace vellumor {

std::optional<std::uint32_t> convertedFrameCapacity(std::uint32_t inputFrames, double inputRate,
                                                    double outputRate) {
  constexpr double kHeadroomFrames = 32.0;
  // Written as a negated comparison so that a NaN rate is refused too.
  if (!(inputRate > 0.0) || !(outputRate > 0.0)) return std::nullopt;
  const double capacity =
      std::ceil(static_cast<double>(inputFrames) * outputRate / inputRate) + kHeadroomFrames;
  // Checked before the cast, because converting an out-of-range double to an integer is undefined.
  // For example, 1000 frames from 44100 to 48000 Hz give 1089 + 32 = 1121.
  if (!std::isfinite(capacity) || capacity > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(capacity);
}

platform::ConverterOutputStatus convertSingleBuffer(platform::AudioConverter& converter,
                                                    const platform::PcmBuffer& input,
                                                    platform::PcmBuffer& output,
                                                    std::optional<platform::Error>& error) {
  return converter.convert(output, error, platform::handOverOnce(input));
}

}  // namespace vellumor
