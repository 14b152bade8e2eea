/*
 * Drives a chain of asynchronous steps on the main queue: list the shareable content, build a
 * stream on the first display, attach an audio output, start, then stop. Each step passes the
 * platform a continuation that holds a shared pointer to the probe, so the pending request is what
 * keeps the object alive between steps. Every outcome goes through finish(), which releases the
 * stream and the output before it hands over the first error or none.
 */
#include "probes/screen_capture_probe.h"

#include <memory>
#include <utility>

#include "platform/resume_on.h"

namespace vellumor {

namespace {

using platform::Error;
using ErrorCompletion = std::function<void(std::optional<Error> error)>;

Error noDisplayError() { return Error{"VellumorSystemAudioProbe", 1, kNoDisplayDescription}; }

// One run of the probe. Lives on the main queue; each outstanding platform request holds it, so it
// lasts until the last answer has been handled.
class ScreenCaptureAudioProbe : public std::enable_shared_from_this<ScreenCaptureAudioProbe> {
 public:
  ScreenCaptureAudioProbe(const platform::Platform& platform, ErrorCompletion completion)
      : platform_(platform),
        mainQueue_(platform.dispatch.mainQueue()),
        completion_(std::move(completion)) {}

  // Needs an object already owned by a shared_ptr, since shared_from_this() throws otherwise; the
  // constructor therefore cannot issue this request itself.
  void begin() {
    platform_.screenCapture.getShareableContent(
        /*excludeDesktopWindows=*/false, /*onScreenWindowsOnly=*/true,
        platform::resumeOn<std::optional<platform::ShareableContent>, std::optional<Error>>(
            mainQueue_, [self = shared_from_this()](auto content, auto error) {
              self->contentArrived(std::move(content), std::move(error));
            }));
  }

 private:
  void contentArrived(std::optional<platform::ShareableContent> content,
                      std::optional<Error> error) {
    if (error) return finish(std::move(error));
    if (!content || content->displays.empty()) return finish(noDisplayError());

    platform::StreamConfiguration configuration;
    configuration.capturesAudio = true;
    const platform::ContentFilter filter{content->displays.front(), {}};
    stream_ = platform_.screenCapture.makeStream(filter, configuration);
    // The stream holds its output weakly: the probe keeps it until the stream is released.
    output_ = std::make_shared<ScreenCapturePermissionProbeOutput>();
    if (auto addError = stream_->addStreamOutput(
            output_, platform::StreamOutputType::audio,
            platform_.dispatch.globalQueue(platform::QualityOfService::userInitiated))) {
      return finish(std::move(addError));
    }
    stream_->startCapture(platform::resumeOn<std::optional<Error>>(
        mainQueue_,
        [self = shared_from_this()](auto startError) { self->captureStarted(startError); }));
  }

  void captureStarted(std::optional<Error> error) {
    if (error) return finish(std::move(error));
    // A start without an error is not yet a success: whatever the stop reports becomes the result
    // of the run.
    stream_->stopCapture(platform::resumeOn<std::optional<Error>>(
        mainQueue_,
        [self = shared_from_this()](auto stopError) { self->finish(std::move(stopError)); }));
  }

  void finish(std::optional<Error> error) {
    // Both are released before the completion runs, because the completion may end the process.
    stream_.reset();
    output_.reset();
    const ErrorCompletion completion = std::move(completion_);
    completion(std::move(error));
  }

  const platform::Platform platform_;
  const std::shared_ptr<platform::Queue> mainQueue_;
  ErrorCompletion completion_;
  std::shared_ptr<platform::CaptureStream> stream_;
  std::shared_ptr<ScreenCapturePermissionProbeOutput> output_;
};

}  // namespace

void probeScreenCaptureAudio(const platform::Platform& platform, ErrorCompletion completion) {
  // The temporary pointer dies with this statement; from then on the continuation of the pending
  // request owns the probe.
  std::make_shared<ScreenCaptureAudioProbe>(platform, std::move(completion))->begin();
}

}  // namespace vellumor
