#pragma once

#include "platform/audio/audio_converter.h"

namespace vellumor::platform {

// An input supply that hands `buffer` over on its first call and answers `after` on every later
// one: one block per conversion, with the resampling state kept across conversions. `buffer` must
// outlive the supply.
ConverterInputBlock handOverOnce(const PcmBuffer& buffer,
                                 ConverterInputStatus after = ConverterInputStatus::noDataNow);

}  // namespace vellumor::platform
