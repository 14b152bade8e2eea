/*
 * Builds the packed, interleaved float32 PCM description that the simulated process tap uses by
 * default and that --tap-format starts from.
 */
#include "platform/sim/scenario.h"

namespace vellumor::sim {

platform::AudioStreamBasicDescription floatInterleavedDescription(double sampleRate,
                                                                  std::uint32_t channels) {
  constexpr std::uint32_t kBytesPerSample = sizeof(float);
  platform::AudioStreamBasicDescription description;
  description.sampleRate = sampleRate;
  description.formatID = platform::kAudioFormatLinearPCM;
  description.formatFlags = platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsPacked;
  // Follows the channel count: 2 channels give 8 bytes. Zero channels give zero sizes, not an
  // error, and callers may overwrite the sizes afterwards.
  description.bytesPerPacket = kBytesPerSample * channels;
  description.framesPerPacket = 1;
  description.bytesPerFrame = kBytesPerSample * channels;
  description.channelsPerFrame = channels;
  description.bitsPerChannel = 8 * kBytesPerSample;
  return description;
}

}  // namespace vellumor::sim
