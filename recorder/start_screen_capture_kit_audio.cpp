#include <memory>
#include <mutex>
#include <utility>

#include "pipeline/ring_sample_format.h"
#include "recorder/recorder.h"

namespace vellumor {

namespace {

constexpr auto kCaptureSampleRate = static_cast<std::int32_t>(kRingSampleRate);
constexpr std::int32_t kCaptureChannelCount = 2;

// The error of a content without any display: the platform's text for a bare error value.
platform::Error noDisplayError() {
  return platform::Error{"CaptureSCK", 1,
                         "The operation couldn\u2019t be completed. (CaptureSCK error 1.)"};
}

}  // namespace

// Runs on a global queue; the platform's answers may come on any thread. Writes `stream` under
// streamLock, since the stop sequence reads it on the main queue meanwhile.
void Recorder::startScreenCaptureKitAudio(
    std::function<void(std::optional<platform::Error>)> completion) {
  platform.screenCapture.getShareableContent(
      /*excludeDesktopWindows=*/false, /*onScreenWindowsOnly=*/true,
      [weakSelf = weak_from_this(), completion = std::move(completion)](
          std::optional<platform::ShareableContent> content, std::optional<platform::Error> error) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (error) return completion(std::move(error));
        // A query that brings neither content nor an error offers nothing to capture either.
        if (!content || content->displays.empty()) return completion(noDisplayError());

        const platform::ContentFilter filter{content->displays.front(), {}};
        platform::StreamConfiguration configuration;
        configuration.capturesAudio = true;
        configuration.sampleRate = kCaptureSampleRate;
        configuration.channelCount = kCaptureChannelCount;
        auto newStream = self->platform.screenCapture.makeStream(filter, configuration);
        if (auto addError = newStream->addStreamOutput(
                self, platform::StreamOutputType::audio,
                self->platform.dispatch.globalQueue(platform::QualityOfService::userInteractive))) {
          return completion(std::move(addError));
        }
        {
          std::lock_guard lock(self->streamLock);
          self->stream = newStream;
        }
        newStream->startCapture(std::move(completion));
      });
}

}  // namespace vellumor
