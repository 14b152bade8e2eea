#include "torture/tool_run.h"

#include <algorithm>

#include "entry/entry.h"
#include "recorder/recorder.h"

namespace vellumor::torture {

std::vector<std::string> flagsOf(ToolMode mode) {
  switch (mode) {
    case ToolMode::recording:
      return {};
    case ToolMode::microphoneProbe:
      return {"--probe-microphone"};
    case ToolMode::systemAudioDiagnostic:
      return {"--diagnose-system-audio"};
    case ToolMode::systemAudioProbe:
      return {"--probe-system-audio"};
  }
  return {};
}

const char* nameOf(ToolMode mode) {
  switch (mode) {
    case ToolMode::recording:
      return "recording";
    case ToolMode::microphoneProbe:
      return "microphone probe";
    case ToolMode::systemAudioDiagnostic:
      return "diagnostic";
    case ToolMode::systemAudioProbe:
      return "system-audio probe";
  }
  return "?";
}

ToolRun runTool(sim::Scenario scenario, ToolMode mode) {
  sim::SimWorld world(std::move(scenario));
  ToolRun run;
  run.mode = mode;
  run.scenario = world.scenario();
  run.faultDecisions = world.faultDecisions();
  run.ringCapacity = Recorder::kRingCapacity;

  std::weak_ptr<Recorder> recorder;
  auto routines = productionModeRoutines(world.platform());
  routines.makeRecorder = [&recorder, make = routines.makeRecorder] {
    auto made = make();
    recorder = std::dynamic_pointer_cast<Recorder>(made);
    return made;
  };
  world.setOutputSink([&](int fileDescriptor, std::string_view bytes) {
    if (fileDescriptor == 2) {
      run.stderrWrites.push_back({std::string(bytes), world.now(), run.stdoutBytes});
      return;
    }
    run.stdoutBytes += bytes.size();
    run.mostPendingEvents = std::max(run.mostPendingEvents, world.pendingEventCount());
    if (const auto live = recorder.lock()) {
      run.mostRingSamples =
          std::max({run.mostRingSamples, live->systemAudioBuffer->availableCount(),
                    live->micAudioBuffer->availableCount()});
    }
  });

  std::vector<std::string> arguments{"vellumor-audio-capture"};
  const auto flags = flagsOf(mode);
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  run.result = world.run([&] { runEntry(world.platform(), arguments, routines); });
  return run;
}

}  // namespace vellumor::torture
