/*
 * Turns one device buffer into mono samples and passes them to the owner with the buffer's start
 * time. convertInput() wraps the input without copying it, converts into a reused buffer and
 * returns a view of that buffer, so the view holds only until the next block is converted.
 * process() calls the owner after convertInput() has released the lock.
 */
#include <limits>

#include "capture/single_buffer_conversion.h"
#include "capture/system/core_audio_tap_state.h"

namespace vellumor {

void CoreAudioTapCapture::State::process(const platform::AudioBufferList& bufferList,
                                         const platform::AudioTimeStamp& inputTime) {
  const std::span<const float> samples = convertInput(bufferList);
  if (samples.empty()) return;
  // hostTime is scaled as nanoseconds, so 2500000000 becomes 2.5 s; zero means no time is known
  // and becomes NaN.
  onSamples(samples, inputTime.hostTime != 0 ? double(inputTime.hostTime) * 1e-9
                                             : std::numeric_limits<double>::quiet_NaN());
}

// Every early return drops this one buffer without a message; the capture runs on.
std::span<const float> CoreAudioTapCapture::State::convertInput(
    const platform::AudioBufferList& bufferList) {
  std::lock_guard lock(formatLock);
  if (!inputFormat || !converter) return {};
  if (!wrappedInput || !(wrappedInput->format() == *inputFormat)) {
    wrappedInput = platform::PcmBuffer::wrapNoCopy(*inputFormat, bufferList);
    if (!wrappedInput) return {};
  } else if (!wrappedInput->rewrap(bufferList)) {
    return {};
  }
  const platform::PcmBuffer* input = wrappedInput.get();

  // The room includes headroom: 100 frames at 44100 Hz make 108.84 at 48000 Hz, so 109 plus 32
  // gives 141.
  const auto capacity = convertedFrameCapacity(input->frameLength(), input->format().sampleRate(),
                                               targetFormat.sampleRate());
  if (!capacity) return {};
  if (!converted || converted->frameCapacity() < *capacity) {
    converted = platform::PcmBuffer::create(targetFormat, *capacity);
  }
  if (!converted) return {};

  std::optional<platform::Error> error;
  const auto status = convertSingleBuffer(*converter, *input, *converted, error);
  // inputRanDry is a normal end here, since the converter is given this one block and then told
  // there is no more for now.
  if (error || (status != platform::ConverterOutputStatus::haveData &&
                status != platform::ConverterOutputStatus::inputRanDry)) {
    return {};
  }
  if (converted->frameLength() == 0 || converted->floatChannelData() == nullptr) return {};
  return {converted->floatChannelData()[0], converted->frameLength()};
}

}  // namespace vellumor
