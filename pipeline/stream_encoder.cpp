// Turns each mixed chunk into the wire format (s16le, 16000 Hz, 2 interleaved channels) and writes
// it to standard output.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pipeline/report_lines.h"
#include "platform/audio/input_supply.h"
#include "recorder/recorder.h"

namespace vellumor {

// Runs on the timer queue only, one chunk at a time, so chunks leave in tick order.
void Recorder::streamBufferToStdout(const platform::PcmBuffer& buffer) {
  if (!streamConverter || !(streamConverter->inputFormat() == buffer.format())) {
    streamConverter = platform::AudioConverter::create(buffer.format(), streamingFormat);
  }
  if (!streamConverter) {
    return;
  }

  const double ratio = streamingFormat.sampleRate() / buffer.format().sampleRate();
  const auto capacity =
      static_cast<std::uint32_t>(static_cast<double>(buffer.frameLength()) * ratio);
  const auto output = platform::PcmBuffer::create(streamingFormat, capacity);
  if (!output) {
    return;
  }

  // The chunk goes in exactly once: handing it again within one conversion would put its audio
  // into the stream twice.
  std::optional<platform::Error> error;
  const platform::ConverterOutputStatus status =
      streamConverter->convert(*output, error, platform::handOverOnce(buffer));
  if (error) {
    platform.process.writeStderrLine("ERROR: Conversion error: " + error->description);
    return;
  }
  // Running dry after the one hand-over is the normal end of a chunk; what it produced is audio.
  const bool produced =
      status == platform::ConverterOutputStatus::haveData ||
      (status == platform::ConverterOutputStatus::inputRanDry && output->frameLength() > 0);
  if (!produced) {
    return;
  }

  if (isReportTick(chunkCounter) && output->int16ChannelData() != nullptr) {
    platform.process.writeStderrLine(outputFormatLine(
        streamingFormat.channelCount(), streamingFormat.isInterleaved(), output->frameLength()));
    if (streamingFormat.isInterleaved()) {
      platform.process.writeStderrLine(kInterleavedDataCheckLine);
    }
  }

  const auto& planes = output->audioBufferList().buffers;
  if (planes.empty() || planes.front().data == nullptr) {
    return;
  }
  stdoutWriter.write(
      platform.process, stdoutFD,
      std::span(static_cast<const std::byte*>(planes.front().data), planes.front().dataByteSize));
}

}  // namespace vellumor
