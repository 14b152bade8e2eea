/*
 * Reads the tap's stream format, builds a converter from it to the target format, and repeats both
 * when the platform reports a change. The read made during start() decides whether the start
 * succeeds; later ones come from a listener on callbackQueue, the queue process() also runs on, so
 * a change falls between two buffers. The results, inputFormat and converter, are replaced
 * together under formatLock.
 */
#include <cstdint>
#include <string>

#include "capture/system/core_audio_tap_state.h"
#include "platform/log_line.h"

namespace vellumor {

namespace {
constexpr const char* kUnsupportedFormat = "Core Audio tap returned an unsupported audio format";
constexpr const char* kNoConverter = "Unable to create a converter for the Core Audio tap";
// More than any real output has; a count beyond it is a damaged description.
constexpr std::uint32_t kMostTapChannels = 32;
}  // namespace

std::optional<RecorderBackendError> CoreAudioTapCapture::State::refreshInputFormat() {
  platform::AudioStreamBasicDescription description{};
  auto dataSize = static_cast<std::uint32_t>(sizeof(description));
  if (auto error = requireSuccess(
          platform.coreAudio.getPropertyData(tapID, kTapFormatAddress, dataSize, &description),
          "read Core Audio tap format")) {
    return error;
  }
  // Written as !(rate > 0.0) so that NaN is refused along with zero and negative rates. The
  // channel bound also stops counts whose frame size has wrapped to a small, plausible value.
  if (!(description.sampleRate > 0.0) || description.bytesPerFrame == 0 ||
      description.channelsPerFrame > kMostTapChannels) {
    return RecorderBackendError{kUnsupportedFormat};
  }
  auto format = platform::AudioFormat::fromStreamDescription(description);
  if (!format) return RecorderBackendError{kUnsupportedFormat};

  // Nothing has changed up to here, so a failed read or a refused format leaves the previous pair
  // in place. If create() fails, converter is null and convertInput() drops each buffer.
  std::lock_guard lock(formatLock);
  inputFormat = *format;
  converter = platform::AudioConverter::create(*inputFormat, targetFormat);
  if (!converter) return RecorderBackendError{kNoConverter};
  return std::nullopt;
}

void CoreAudioTapCapture::State::installStreamFormatListener() {
  // The listener only needs the stderr writer once the capture is gone, so it keeps that alone.
  auto& process = platform.process;
  streamFormatListener = std::make_shared<const platform::AudioObjectPropertyListenerBlock>(
      [weakSelf = weak_from_this(), &process](std::uint32_t,
                                              const platform::AudioObjectPropertyAddress*) {
        if (auto self = weakSelf.lock()) {
          // Every block of the old format was handed on before this runs.
          if (self->onRestart) self->onRestart();
          // The restart has been reported by now, so the owner learns of the break even when the
          // new format is unusable.
          if (auto error = self->refreshInputFormat()) {
            platform::writeLogLine(process, platform::LogLevel::warning,
                                   {"Failed to refresh Core Audio tap format: ", error->message});
            return;
          }
        }
        platform::writeLogLine(process, platform::LogLevel::info,
                               {"Core Audio tap format changed; refreshed converter"});
      });

  const platform::OSStatus status = platform.coreAudio.addPropertyListenerBlock(
      tapID, kTapFormatAddress, callbackQueue, streamFormatListener);
  if (status != 0) {
    platform::writeLogLine(
        platform.process, platform::LogLevel::warning,
        {"Failed to listen for Core Audio tap format changes: ", std::to_string(status)});
    // Capture goes on with the format already read. The empty pointer keeps stop() from removing a
    // listener that was never registered.
    streamFormatListener.reset();
  }
}

}  // namespace vellumor
