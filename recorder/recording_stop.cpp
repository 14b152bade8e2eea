#include <memory>
#include <mutex>
#include <utility>

#include "capture/mic/mic_input.h"
#include "capture/system/core_audio_tap_capture.h"
#include "recorder/recorder.h"

namespace vellumor {

namespace {

// Steps 5 to 8, on the main queue.
void finishStop(Recorder& recorder, const std::function<void()>& completion) {
  if (recorder.coreAudioTap) {
    recorder.coreAudioTap->stop();
    recorder.coreAudioTap.reset();
  }
  recorder.engine->stop();
  recorder.engine->inputNode().removeTap(kMicBus);
  completion();
}

void runStopSequence(const std::shared_ptr<Recorder>& recorder, std::function<void()> completion) {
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
  auto mainQueue = recorder->platform.dispatch.mainQueue();
  stream->stopCapture(
      [recorder, mainQueue, completion = std::move(completion)](std::optional<platform::Error>) {
        mainQueue->async([recorder, completion] {
          {
            std::lock_guard lock(recorder->streamLock);
            recorder->stream.reset();
          }
          finishStop(*recorder, completion);
        });
      });
}

}  // namespace

void Recorder::stop(std::function<void()> completion) {
  platform.dispatch.mainQueue()->async(
      [self = shared_from_this(), completion = std::move(completion)] {
        runStopSequence(self, completion);
      });
}

}  // namespace vellumor
