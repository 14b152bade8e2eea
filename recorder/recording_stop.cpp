#include <memory>
#include <mutex>
#include <utility>

#include "capture/system/core_audio_tap_capture.h"
#include "platform/queue_ownership.h"
#include "platform/resume_on.h"
#include "recorder/mic_input.h"
#include "recorder/recorder.h"

namespace vellumor {

namespace {

// The end of the stop sequence, once any screen capture has stopped: the system-audio tap, then the
// engine and its microphone tap, and only then the caller's completion.
void finishStop(Recorder& recorder, const std::function<void()>& completion) {
  VELLUMOR_ASSERT_ON_QUEUE(*recorder.platform.dispatch.mainQueue());
  if (recorder.coreAudioTap) {
    recorder.coreAudioTap->stop();
    recorder.coreAudioTap.reset();
  }
  recorder.engine->stop();
  recorder.engine->inputNode().removeTap(kMicBus);
  completion();
}

void runStopSequence(const std::shared_ptr<Recorder>& recorder, std::function<void()> completion) {
  VELLUMOR_ASSERT_ON_QUEUE(*recorder->platform.dispatch.mainQueue());
  recorder->isRecording.store(false);
  recorder->stopHasRun = true;
  if (recorder->configChangeObserver) {
    recorder->platform.notifications.removeObserver(*recorder->configChangeObserver);
    recorder->configChangeObserver.reset();
  }
  if (recorder->processingTimer) recorder->processingTimer->cancel();
  recorder->processingTimer.reset();

  std::shared_ptr<platform::CaptureStream> stream;
  {
    std::lock_guard lock(recorder->streamLock);
    stream = recorder->stream;
  }
  if (!stream) return finishStop(*recorder, completion);

  // The answer may come on any thread; an error in it changes nothing.
  stream->stopCapture(platform::resumeOn<std::optional<platform::Error>>(
      recorder->platform.dispatch.mainQueue(),
      [recorder, completion = std::move(completion)](std::optional<platform::Error>) {
        {
          std::lock_guard lock(recorder->streamLock);
          recorder->stream.reset();
        }
        finishStop(*recorder, completion);
      }));
}

}  // namespace

void Recorder::stop(std::function<void()> completion) {
  platform.dispatch.mainQueue()->async(
      [self = shared_from_this(), completion = std::move(completion)] {
        runStopSequence(self, completion);
      });
}

}  // namespace vellumor
