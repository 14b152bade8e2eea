#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "capture/single_buffer_conversion.h"
#include "capture/staged_ring_writer.h"
#include "pipeline/ring_sample_format.h"
#include "platform/log_line.h"
#include "platform/number_format.h"
#include "platform/queue_ownership.h"
#include "recorder/mic_input.h"
#include "recorder/recorder.h"

namespace vellumor {

namespace {

using platform::ConverterOutputStatus;
using platform::LogLevel;
using platform::PcmBuffer;
using platform::writeLogLine;

constexpr std::uint32_t kMicTapBufferFrames = 4096;
constexpr std::int64_t kTapLineEvery = 25;
constexpr std::int64_t kConvertedLineEvery = 50;

// The ring rate as the log lines write it, in whole hertz; short enough to need no allocation.
std::string ringRateText() { return std::to_string(static_cast<std::int64_t>(kRingSampleRate)); }

// Largest magnitude among the first frameLength samples of channel 0; NaN never raises it.
float channelZeroPeak(const PcmBuffer& buffer) {
  const auto* planes = buffer.floatChannelData();
  if (planes == nullptr) return 0.0f;
  float peak = 0.0f;
  for (std::uint32_t frame = 0; frame < buffer.frameLength(); ++frame) {
    const float magnitude = std::fabs(planes[0][frame * buffer.stride()]);
    if (magnitude > peak) peak = magnitude;
  }
  return peak;
}

// What one installed tap keeps from block to block, so that a block allocates nothing.
struct MicTapState {
  std::unique_ptr<PcmBuffer> converted;  // grown only when a block needs more room
};

// Stages channel 0 of `buffer` for the microphone ring; silence when there is no channel.
void stageChannelZero(StagedRingWriter& writer, const PcmBuffer& buffer) {
  if (buffer.format().channelCount() == 0) {
    writer.write(buffer.frameLength(), [](std::size_t) { return 0.0f; });
    return;
  }
  const float* plane = buffer.floatChannelData()[0];
  const std::size_t stride = buffer.stride();
  if (stride == 1) {
    writer.write(std::span(plane, buffer.frameLength()));
    return;
  }
  writer.write(buffer.frameLength(), [&](std::size_t frame) { return plane[frame * stride]; });
}

bool conversionSucceeded(ConverterOutputStatus status,
                         const std::optional<platform::Error>& error) {
  return !error && status != ConverterOutputStatus::error;
}

// One microphone block, on the engine's audio thread. Touches tapCallCounter and micConverter
// without a lock: only engine recreation writes them too, and only once this engine's tap is gone.
void handleMicBlock(const std::shared_ptr<Recorder>& recorder, MicTapState& tap,
                    const PcmBuffer& block, platform::AudioTime time) {
  Recorder& self = *recorder;
  if (!self.isRecording.load()) return;
  const std::int64_t count = ++self.tapCallCounter;
  const double rate = block.format().sampleRate();
  auto& process = self.platform.process;

  if (count % kTapLineEvery == 0) {
    const float peak = block.format().channelCount() > 0 ? channelZeroPeak(block) : 0.0f;
    // Each number's text is short enough to live inside its string: no allocation.
    writeLogLine(process, LogLevel::debug,
                 {"Tap #", std::to_string(count), " - Input: ", std::to_string(block.frameLength()),
                  " frames @ ", platform::formatShortest(rate),
                  "Hz, Peak: ", platform::formatShortest(peak)});
  }

  const PcmBuffer* chosen = &block;
  if (rate != self.micProcessingFormat.sampleRate()) {
    if (!self.micConverter || !(self.micConverter->inputFormat() == block.format())) {
      writeLogLine(process, LogLevel::debug,
                   {"Initializing Mic Converter: ", platform::formatShortest(rate), "Hz -> ",
                    ringRateText(), "Hz"});
      self.micConverter =
          platform::AudioConverter::create(block.format(), self.micProcessingFormat);
    }
    const auto capacity =
        convertedFrameCapacity(block.frameLength(), rate, self.micProcessingFormat.sampleRate());
    if (self.micConverter && capacity &&
        (!tap.converted || tap.converted->frameCapacity() < *capacity)) {
      tap.converted = PcmBuffer::create(self.micProcessingFormat, *capacity);
    }
    PcmBuffer* converted = self.micConverter && capacity ? tap.converted.get() : nullptr;
    if (converted) {
      std::optional<platform::Error> error;
      const auto status = convertSingleBuffer(*self.micConverter, block, *converted, error);
      if (conversionSucceeded(status, error)) {
        // The converter used the whole block and had nothing to give yet: nothing to hand over.
        if (converted->frameLength() == 0) return;
        if (count % kConvertedLineEvery == 0) {
          writeLogLine(process, LogLevel::debug,
                       {"Converted: ", std::to_string(converted->frameLength()), " frames @ ",
                        ringRateText(),
                        "Hz, Peak: ", platform::formatShortest(channelZeroPeak(*converted))});
        }
        chosen = converted;
      } else {
        writeLogLine(process, LogLevel::error,
                     {"Mic conversion failed: ",
                      error ? std::string_view(error->description) : std::string_view("unknown"),
                      ", Status: ", std::to_string(static_cast<int>(status))});
        // Its samples at the microphone's own rate do not belong in the 48 kHz ring.
        return;
      }
    }
  }

  if (chosen->floatChannelData() == nullptr) return;
  self.micRingWriter->stampNext(time.hostSeconds);
  stageChannelZero(*self.micRingWriter, *chosen);
}

}  // namespace

void Recorder::installMicTap(const platform::AudioFormat& format) {
  VELLUMOR_ASSERT_ON_QUEUE(*platform.dispatch.mainQueue());
  engine->inputNode().installTap(
      kMicBus, kMicTapBufferFrames, format,
      [weakSelf = weak_from_this(), tap = std::make_shared<MicTapState>()](
          const PcmBuffer& buffer, platform::AudioTime time) {
        if (auto self = weakSelf.lock()) handleMicBlock(self, *tap, buffer, time);
      });
}

}  // namespace vellumor
