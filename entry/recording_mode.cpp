#include "entry/recording_mode.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "entry/mode_selection.h"

namespace vellumor {

void beginRecordingMode(
    const platform::Platform& platform, const RecordingOptions& options,
    const std::function<std::shared_ptr<RecordingControl>(const RecordingOptions&)>& makeRecorder) {
  platform::ProcessServices& process = platform.process;
  // The relay goes in before the host learns that we run, so that an interrupt sent as soon as it
  // reads "READY" stops us in order. Its work waits on the main queue, which is served only once
  // the recorder below exists.
  auto recorder = std::make_shared<std::shared_ptr<RecordingControl>>();
  // Every SIGINT starts a stop sequence, also one during a stop; the first completion ends the
  // process, so "OK stopped" is printed once.
  process.handleInterrupts([recorder, &process] {
    (*recorder)->stop([&process] {
      process.writeStderrLine("OK stopped");
      process.exit(0);
    });
  });
  process.writeStderrLine(readyLine(Mode::recording));
  *recorder = makeRecorder(options);
  platform.dispatch.mainQueue()->async([recorder = *recorder, &process] {
    recorder->start([&process](std::optional<platform::Error> error) {
      if (error) {
        // No teardown: the process ends right here.
        process.writeStderrLine("ERR " + error->description);
        process.exit(1);
      }
      process.writeStderrLine("OK started stream-only");
    });
  });
}

}  // namespace vellumor
