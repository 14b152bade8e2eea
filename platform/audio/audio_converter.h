#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/audio/audio_format.h"
#include "platform/audio/pcm_buffer.h"
#include "platform/error.h"

namespace vellumor::platform {

enum class ConverterInputStatus { haveData = 0, noDataNow = 1, endOfStream = 2 };
enum class ConverterOutputStatus { haveData = 0, inputRanDry = 1, endOfStream = 2, error = 3 };

// Supplies input on demand. Given the number of frames wanted (a hint), it sets `status` and
// returns a buffer in the converter's input format when the status is haveData, else null.
using ConverterInputBlock =
    std::function<const PcmBuffer*(std::uint32_t framesWanted, ConverterInputStatus& status)>;

// Converts between two PCM formats: sample rate, sample type, interleaving and channel count.
// A single channel is taken as channel 0 of the input; mono input feeds every output channel;
// otherwise channels map one to one, surplus input channels are dropped and output channels with
// no input are silent. There is no downmix. Float full scale ±1.0 is the 16-bit full scale.
// The resampling state (and any input it has not used yet) carries over from one conversion to the
// next, so a signal converted piece by piece equals the same signal converted in one go. Output
// runs a few milliseconds behind input (the resampling filter's delay); when the rates match there
// is no delay and no filtering.
// Thread rule: not thread-safe; each converter is used from one queue at a time.
class AudioConverter {
 public:
  // None when either format cannot be converted (no channels, a rate that is not positive, or
  // different rates that are not whole numbers of hertz).
  static std::unique_ptr<AudioConverter> create(const AudioFormat& from, const AudioFormat& to);

  virtual ~AudioConverter() = default;
  virtual const AudioFormat& inputFormat() const = 0;
  virtual const AudioFormat& outputFormat() const = 0;

  // Fills `output` (in the output format) up to its frame capacity, asking `input` for more only
  // when it has no unused input left. Sets the output's frame length to the frames produced.
  // haveData: output full; inputRanDry: the supply reported noDataNow (or an empty buffer) first,
  // frames may have been produced; endOfStream: the supply ended and everything was flushed (later
  // calls produce nothing); error: `error` says why (wrong buffer format, rate stage failure).
  virtual ConverterOutputStatus convert(PcmBuffer& output, std::optional<Error>& error,
                                        const ConverterInputBlock& input) = 0;
};

}  // namespace vellumor::platform
