/*
 * Runs a pull loop: convert drains pending frames through produce and calls pullInput when none
 * are left. Input is mapped to the output's channel count on arrival, so `pending_`, the rate
 * stage and `produced_` share one interleaved layout. `pendingReadFrame_` marks how far `pending_`
 * has been used, and what lies beyond it survives into the next convert call. Once the supply
 * ends, `inputEnded_` stops further requests, and the remaining pending frames are drained before
 * the end is reported.
 */
#include "platform/audio/pull_converter.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/sample_io.h"

namespace vellumor::platform {

namespace {

constexpr const char* kErrorDomain = "AudioConverter";

enum class ErrorCode : std::int64_t { wrongOutputFormat = 1, wrongInputBuffer = 2, rateFailed = 3 };

Error converterError(ErrorCode code, std::string description) {
  return Error{kErrorDomain, std::int64_t(code), std::move(description)};
}

}  // namespace

PullConverter::PullConverter(const AudioFormat& from, const AudioFormat& to,
                             std::unique_ptr<RateConverter> rateConverter)
    : from_(from), to_(to), rateConverter_(std::move(rateConverter)) {}

ConverterOutputStatus PullConverter::convert(PcmBuffer& output, std::optional<Error>& error,
                                             const ConverterInputBlock& input) {
  // Cleared first, so an error left from an earlier call cannot be taken for one of this call.
  error.reset();
  if (!(output.format() == to_)) {
    output.setFrameLength(0);
    error =
        converterError(ErrorCode::wrongOutputFormat,
                       "The output buffer's format (" + output.format().description() +
                           ") is not the converter's output format (" + to_.description() + ")");
    return ConverterOutputStatus::error;
  }

  const std::uint32_t capacity = output.frameCapacity();
  // Room for a full output is enough, since produce never asks the rate stage for more than the
  // frames still free.
  if (rateConverter_) produced_.resize(std::size_t(capacity) * to_.channelCount());
  std::uint32_t filled = 0;
  // Every later return goes through this, so frames stored before the input ran dry or a step
  // failed still count in the output's length.
  auto finish = [&](ConverterOutputStatus status) {
    output.setFrameLength(filled);
    return status;
  };

  // With a capacity of 0 the loop is skipped and the result is haveData, without asking the
  // supply.
  while (filled < capacity) {
    if (pendingFrames() == 0) {
      // Tested only when nothing is pending, so the silence queued at the end of the stream passes
      // through the rate stage before endOfStream is returned.
      if (inputEnded_) return finish(ConverterOutputStatus::endOfStream);
      switch (pullInput(capacity - filled, input, error)) {
        case Pull::gotFrames:
        case Pull::ended:
          // Goes back to the while condition, not just out of the switch. After `ended`, the next
          // turn either works on the queued silence or, with none queued, reports the end.
          continue;
        case Pull::dry:
          return finish(ConverterOutputStatus::inputRanDry);
        case Pull::failed:
          return finish(ConverterOutputStatus::error);
      }
    }
    const auto frames = produce(output, filled);
    if (!frames) {
      error = converterError(ErrorCode::rateFailed, "The sample-rate conversion failed");
      return finish(ConverterOutputStatus::error);
    }
    // May add 0: the rate stage can take input without giving output yet. The pending frames then
    // shrink and the loop goes on.
    filled += *frames;
  }
  return finish(ConverterOutputStatus::haveData);
}

PullConverter::Pull PullConverter::pullInput(std::uint32_t outputFramesWanted,
                                             const ConverterInputBlock& input,
                                             std::optional<Error>& error) {
  // Discards nothing unused, as convert calls this only with no frames pending. The read position
  // must return to 0 along with the clear.
  pending_.clear();
  pendingReadFrame_ = 0;

  const double ratio = to_.sampleRate() / from_.sampleRate();
  // Rounded up so the hint does not fall short of the ratio: from 16000 to 48000 Hz, 320 output
  // frames ask for 107 input frames (320 / 3 = 106.67).
  const auto framesWanted = std::uint32_t(std::ceil(double(outputFramesWanted) / ratio));
  // A supply that leaves the status alone is treated as having no data now.
  auto status = ConverterInputStatus::noDataNow;
  const PcmBuffer* buffer = input(framesWanted, status);

  if (status == ConverterInputStatus::endOfStream) {
    inputEnded_ = true;
    // Silence after the last frame pushes the rate stage's delayed tail out.
    if (rateConverter_)
      pending_.resize(std::size_t(rateConverter_->inputLatency()) * to_.channelCount());
    return Pull::ended;
  }
  if (status != ConverterInputStatus::haveData) return Pull::dry;
  if (buffer == nullptr || !(buffer->format() == from_)) {
    error = converterError(ErrorCode::wrongInputBuffer,
                           buffer == nullptr
                               ? "The input supply reported data but gave no buffer"
                               : "The input buffer's format (" + buffer->format().description() +
                                     ") is not the converter's input format (" +
                                     from_.description() + ")");
    return Pull::failed;
  }
  // An empty buffer counts as no data now, so a supply that keeps handing one over cannot spin.
  if (buffer->frameLength() == 0) return Pull::dry;
  appendMappedFrames(*buffer, buffer->frameLength(), to_.channelCount(), pending_);
  return Pull::gotFrames;
}

// Consumed and produced counts are tracked apart because they differ when resampling. At equal
// rates, 480 pending frames with room for 320 store 320 and leave 160 for the next convert call.
std::optional<std::uint32_t> PullConverter::produce(PcmBuffer& output, std::uint32_t filled) {
  const std::uint32_t room = output.frameCapacity() - filled;
  const float* frames = pending_.data() + pendingReadFrame_ * to_.channelCount();
  RateConverter::Progress progress;
  if (rateConverter_) {
    const auto result = rateConverter_->process(frames, pendingFrames(), produced_.data(), room);
    if (!result) return std::nullopt;
    progress = *result;
    frames = produced_.data();
  } else {
    const std::uint32_t count = std::min(pendingFrames(), room);
    progress = {count, count};
  }
  storeFrames(frames, progress.framesProduced, output, filled);
  pendingReadFrame_ += progress.framesConsumed;
  return progress.framesProduced;
}

std::uint32_t PullConverter::pendingFrames() const {
  // Samples become frames before the read position is subtracted: 960 stereo samples with 100
  // frames used leave 480 - 100 = 380.
  return std::uint32_t(pending_.size() / to_.channelCount() - pendingReadFrame_);
}

}  // namespace vellumor::platform
