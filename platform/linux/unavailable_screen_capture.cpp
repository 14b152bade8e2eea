/*
 * Answers screen capture requests with one fixed error, handed to the completion or returned.
 * Making a stream still succeeds, so a caller learns of the failure only when it adds an output,
 * starts or stops.
 */
#include "platform/linux/unavailable_screen_capture.h"

namespace vellumor::platform::pulse {

namespace {

Error notAvailable() {
  return Error{"ScreenCapture", 1, "Screen capture is not available on this system"};
}

class UnavailableCaptureStream : public CaptureStream {
 public:
  std::optional<Error> addStreamOutput(std::weak_ptr<StreamOutput>, StreamOutputType,
                                       std::shared_ptr<Queue>) override {
    return notAvailable();
  }
  // The completion runs before this call returns, so the caller must not hold a lock that the
  // completion takes.
  void startCapture(CaptureCompletion completion) override { completion(notAvailable()); }
  void stopCapture(CaptureCompletion completion) override { completion(notAvailable()); }
};

}  // namespace

void UnavailableScreenCapture::getShareableContent(bool, bool,
                                                   ShareableContentCompletion completion) {
  completion(std::nullopt, notAvailable());
}

std::shared_ptr<CaptureStream> UnavailableScreenCapture::makeStream(const ContentFilter&,
                                                                    const StreamConfiguration&) {
  // Never null; the filter and configuration are ignored.
  return std::make_shared<UnavailableCaptureStream>();
}

}  // namespace vellumor::platform::pulse
