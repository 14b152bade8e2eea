#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vellumor::testing {

// A PulseAudio server of the test's own, in a fresh runtime directory, with two virtual devices:
//   sink "speaker" (48000 Hz stereo)   — what the machine plays; its monitor is the system audio
//   sink "mic_feed" and source "mic"   — whatever is played into mic_feed is what the mic records
// The constructor points this process's client environment (and every child's) at the server's
// directory; start() brings the server up. Destruction stops it and every player still running.
class PrivatePulseServer {
 public:
  struct Options {
    unsigned micRate = 48000;
    unsigned micChannels = 1;
    bool withMicrophone = true;  // without it the server offers only the sinks' monitors
  };

  PrivatePulseServer() : PrivatePulseServer(Options{}) {}
  explicit PrivatePulseServer(Options options);
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  // Starts the server and waits until it answers. False when it did not come up.
  bool start();
  // Kills the server at once, as a crash would.
  void kill();
  // Stops the server where it stands (it keeps its socket but answers nothing) and lets it go on.
  void freeze();
  void thaw();

  // Runs pactl with `arguments` against this server; true on success.
  bool pactl(const std::string& arguments) const;

  // Plays a sine of `frequency` Hz and `amplitude` into `sink` for `seconds`, in the background.
  pid_t playTone(const std::string& sink, double frequency, double amplitude, double seconds);
  void stopPlayer(pid_t player);

  const std::string& directory() const { return directory_; }

 private:
  Options options_;
  std::string directory_;
  pid_t server_ = -1;
  std::vector<pid_t> players_;
  int fileCounter_ = 0;
};

}  // namespace vellumor::testing
