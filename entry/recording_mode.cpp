#include "entry/recording_mode.h"

#include <optional>
#include <utility>

namespace vellumor {

void beginRecordingMode(const platform::Platform& platform,
                        std::shared_ptr<RecordingControl> recorder) {
  platform::ProcessServices& process = platform.process;
  platform.dispatch.mainQueue()->async([recorder, &process] {
    recorder->start([&process](std::optional<platform::Error> error) {
      if (error) {
        // No teardown: the process ends right here.
        process.writeStderrLine("ERR " + error->description);
        process.exit(1);
      }
      process.writeStderrLine("OK started stream-only");
    });
  });
  // Every SIGINT starts a stop sequence, also one during a stop; the first completion ends the
  // process, so "OK stopped" is printed once.
  process.handleInterrupts([recorder = std::move(recorder), &process] {
    recorder->stop([&process] {
      process.writeStderrLine("OK stopped");
      process.exit(0);
    });
  });
}

}  // namespace vellumor
