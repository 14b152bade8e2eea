// Turns each mixed chunk into the wire format (s16le, 16000 Hz, 2 interleaved channels) and writes
// it to standard output.

#include <cstdint>
#include <span>

#include "pipeline/report_lines.h"
#include "platform/log_line.h"
#include "platform/queue_ownership.h"
#include "recorder/recorder.h"

namespace vellumor {

// Runs on the timer queue only, one chunk at a time, so chunks leave in tick order. Never waits for
// the reader: the chunk is queued for the platform's drainer, and a reader's stall costs the oldest
// chunks, reported in one line once the drainer has caught up. Allocates nothing: the decimator's
// output buffer is reused from chunk to chunk, and the report lines are built on the stack.
void Recorder::streamBufferToStdout(const platform::PcmBuffer& buffer) {
  VELLUMOR_ASSERT_ON_QUEUE(*timerQueue);
  // Empty for a chunk in another format or without frames: dropped without a message.
  const std::span<const std::int16_t> samples = streamDecimator.process(buffer);
  if (samples.empty()) {
    return;
  }

  if (isReportTick(chunkCounter)) {
    const auto frames = static_cast<std::uint32_t>(samples.size() / streamingFormat.channelCount());
    OutputFormatLineBuffer line;
    platform::writeLogLine(platform.process, platform::LogLevel::debug,
                           {outputFormatLine(line, streamingFormat.channelCount(),
                                             streamingFormat.isInterleaved(), frames)});
    if (streamingFormat.isInterleaved()) {
      platform::writeLogLine(platform.process, platform::LogLevel::debug,
                             {kInterleavedDataCheckLine});
    }
  }

  stdoutWriter->writeChunk(std::as_bytes(samples));
  if (const std::uint64_t dropped = stdoutWriter->takeStallDrops(); dropped > 0) {
    ReportLineBuffer line;
    platform::writeLogLine(platform.process, platform::LogLevel::warning,
                           {outputDroppedLine(line, dropped)});
  }
}

}  // namespace vellumor
