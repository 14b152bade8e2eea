#include <vector>

#include "capture/single_buffer_conversion.h"
#include "capture/system/core_audio_tap_state.h"

namespace vellumor {

void CoreAudioTapCapture::State::process(const platform::AudioBufferList& bufferList) {
  auto samples = convertInput(bufferList);
  if (!samples.empty()) onSamples(std::move(samples));
}

// Every early return drops this one buffer without a message; the capture runs on.
std::vector<float> CoreAudioTapCapture::State::convertInput(
    const platform::AudioBufferList& bufferList) {
  std::lock_guard lock(formatLock);
  if (!inputFormat) return {};
  const auto input = platform::PcmBuffer::wrapNoCopy(*inputFormat, bufferList);
  if (!input || !converter) return {};

  const auto capacity = convertedFrameCapacity(input->frameLength(), input->format().sampleRate(),
                                               targetFormat.sampleRate());
  if (!capacity) return {};
  const auto output = platform::PcmBuffer::create(targetFormat, *capacity);
  if (!output) return {};

  std::optional<platform::Error> error;
  const auto status = convertSingleBuffer(*converter, *input, *output, error);
  if (error || (status != platform::ConverterOutputStatus::haveData &&
                status != platform::ConverterOutputStatus::inputRanDry)) {
    return {};
  }
  if (output->frameLength() == 0 || output->floatChannelData() == nullptr) return {};
  const float* samples = output->floatChannelData()[0];
  return std::vector<float>(samples, samples + output->frameLength());
}

}  // namespace vellumor
