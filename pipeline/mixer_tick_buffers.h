#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "pipeline/report_lines.h"
#include "pipeline/ring_sample_format.h"
#include "platform/audio/pcm_buffer.h"

namespace vellumor {

// What one tick of the mixer works with, made once with the recorder so that a tick allocates
// nothing.
struct MixerTickBuffers {
  // One ring's part of the tick, as read in one block on bufferQueue.
  struct Side {
    std::array<float, kChunkFrames> samples{};
    std::int64_t available = 0;  // before the read
    std::int64_t dropped = 0;    // as backlog, this tick
    SteeringReport steering{};
    // How much faster than its writer's clock the reader took this tick's samples (a ratio
    // offset): what moves the side's latency.
    double trim = 0.0;
  };

  MixerTickBuffers();

  Side system;
  Side mic;
  // Left plane: system audio; right plane: microphone. Null when the platform cannot provide it.
  const std::unique_ptr<platform::PcmBuffer> mixedChunk;
  ReportLineBuffer line;
};

}  // namespace vellumor
