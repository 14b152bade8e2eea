/*
 * Runs the whole tool inside a simulated world and gathers what it did into one ToolRun. The mode
 * becomes command-line flags, the recorder factory is wrapped so the live recorder can be
 * observed, and an output sink tallies writes while the world runs. Factory and sink must both be
 * in place before the run starts.
 */
#include "torture/tool_run.h"

#include <algorithm>

#include "entry/entry.h"
#include "recorder/recorder.h"

namespace vellumor::torture {

std::vector<std::string> flagsOf(Mode mode) {
  switch (mode) {
    case Mode::recording:
      return {};
    case Mode::microphonePermissionProbe:
      return {"--probe-microphone"};
    case Mode::systemAudioDiagnostic:
      return {"--diagnose-system-audio"};
    case Mode::systemAudioPermissionProbe:
      return {"--probe-system-audio"};
  }
  return {};
}

const char* nameOf(Mode mode) {
  switch (mode) {
    case Mode::recording:
      return "recording";
    case Mode::microphonePermissionProbe:
      return "microphone probe";
    case Mode::systemAudioDiagnostic:
      return "diagnostic";
    case Mode::systemAudioPermissionProbe:
      return "system-audio probe";
  }
  return "?";
}

ToolRun runTool(sim::Scenario scenario, Mode mode) {
  sim::SimWorld world(std::move(scenario));
  ToolRun run;
  run.mode = mode;
  // Read back from the world because the argument has been moved from.
  run.scenario = world.scenario();
  run.faultDecisions = world.faultDecisions();
  run.ringCapacity = Recorder::kRingCapacity;

  // Weak, so that watching the recorder never prolongs its life.
  std::weak_ptr<Recorder> recorder;
  auto routines = productionModeRoutines(world.platform());
  // The lambda holds its own copy of the factory it replaces, so it does not call itself.
  routines.makeRecorder = [&recorder,
                           make = routines.makeRecorder](const RecordingOptions& options) {
    auto made = make(options);
    recorder = std::dynamic_pointer_cast<Recorder>(made);
    return made;
  };
  world.setOutputSink([&](int fileDescriptor, std::string_view bytes) {
    if (fileDescriptor == 2) {
      // Stores the audio count so far, which fixes this line's place relative to the audio.
      run.stderrWrites.push_back({std::string(bytes), world.now(), run.stdoutBytes});
      return;
    }
    run.stdoutBytes += bytes.size();
    run.mostPendingEvents = std::max(run.mostPendingEvents, world.pendingEventCount());
    // Once the recorder is gone, the earlier peaks stand.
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
