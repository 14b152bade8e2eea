#include <memory>
#include <string>

#include "platform/log_line.h"
#include "platform/queue_ownership.h"
#include "recorder/configuration_change_observer.h"
#include "recorder/mic_input.h"
#include "recorder/recorder.h"

namespace vellumor {

namespace {

using platform::LogLevel;

constexpr const char* kRouteChangedLine = "AUDIO ROUTE CHANGED - Recreating audio engine...";
constexpr const char* kWarningSign = "\u26A0\uFE0F";

}  // namespace

void registerConfigurationChangeObserver(Recorder& recorder, ObservedEngine observedEngine) {
  VELLUMOR_ASSERT_ON_QUEUE(*recorder.platform.dispatch.mainQueue());
  const std::string line = observedEngine == ObservedEngine::first
                               ? std::string(kRouteChangedLine)
                               : std::string(kWarningSign) + "  " + kRouteChangedLine;
  auto mainQueue = recorder.platform.dispatch.mainQueue();
  recorder.configChangeObserver = recorder.platform.notifications.addObserver(
      platform::kAudioEngineConfigurationChangeNotification, recorder.engine.get(), mainQueue,
      [weakRecorder = recorder.weak_from_this(), mainQueue, line] {
        auto self = weakRecorder.lock();
        if (!self || !self->isRecording.load()) return;
        self->platform.process.writeStderrLine(line);
        mainQueue->async([self] { self->recreateAudioEngine(); });
      });
}

// Main queue. The old engine's stop and tap removal return only after its last tap call, so the
// tap thread no longer touches tapCallCounter, micConverter or micRingWriter when they are used
// here.
void Recorder::recreateAudioEngine() {
  VELLUMOR_ASSERT_ON_QUEUE(*platform.dispatch.mainQueue());
  engine->stop();
  engine->inputNode().removeTap(kMicBus);
  // The audio of the time until the new engine runs is lost: the microphone side breaks here and
  // is primed again on the new run, rather than carrying the loss as a deficit.
  micRingWriter->markRestart();
  if (configChangeObserver) {
    platform.notifications.removeObserver(*configChangeObserver);
    configChangeObserver.reset();
  }
  tapCallCounter = 0;
  micConverter.reset();

  engine = platform.audioEngines.makeEngine();
  registerConfigurationChangeObserver(*this, ObservedEngine::recreated);
  auto& inputNode = engine->inputNode();
  platform::writeLogLine(platform.process, LogLevel::info,
                         {"Voice Processing DISABLED on recreated engine"});
  const auto format = inputNode.outputFormat(kMicBus);
  platform::writeLogLine(platform.process, LogLevel::info,
                         {"New engine mic format: ", format.description()});
  installMicTap(format);

  if (auto error = engine->start()) {
    platform::writeLogLine(platform.process, LogLevel::error,
                           {"Failed to start new audio engine: ", error->description});
    return;
  }
  platform::writeLogLine(platform.process, LogLevel::info, {"Audio engine recreated successfully"});
}

}  // namespace vellumor
