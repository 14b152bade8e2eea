/*
 * Builds a supply closure that holds a reference to the caller's buffer and a flag telling whether
 * it was handed over.
 */
#include "platform/audio/input_supply.h"

namespace vellumor::platform {

ConverterInputBlock handOverOnce(const PcmBuffer& buffer, ConverterInputStatus after) {
  // The flag is part of the closure, so a copy made before the first call hands the buffer over
  // again.
  return [&buffer, after, given = false](std::uint32_t,
                                         ConverterInputStatus& status) mutable -> const PcmBuffer* {
    if (given) {
      status = after;
      return nullptr;
    }
    given = true;
    status = ConverterInputStatus::haveData;
    return &buffer;
  };
}

}  // namespace vellumor::platform
