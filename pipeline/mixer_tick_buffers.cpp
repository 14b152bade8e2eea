/*
 * Allocates the mixer's stereo chunk at full length and keeps it only if both plane pointers
 * exist, so users have one null check to make.
 */
#include "pipeline/mixer_tick_buffers.h"

#include "pipeline/ring_sample_format.h"
#include "platform/audio/audio_format.h"

namespace vellumor {

namespace {

std::unique_ptr<platform::PcmBuffer> makeMixedChunk() {
  constexpr auto kFrames = std::uint32_t(kChunkFrames);
  auto chunk =
      platform::PcmBuffer::create(platform::AudioFormat::standard(kRingSampleRate, 2), kFrames);
  if (!chunk) return nullptr;
  chunk->setFrameLength(kFrames);
  float* const* planes = chunk->floatChannelData();
  // Returning null here also frees the chunk just made.
  if (planes == nullptr || planes[0] == nullptr || planes[1] == nullptr) return nullptr;
  return chunk;
}

}  // namespace

MixerTickBuffers::MixerTickBuffers() : mixedChunk(makeMixedChunk()) {}

}  // namespace vellumor
