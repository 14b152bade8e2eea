#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vellumor::test {

// The servers the tool meets on desktops, both speaking the PulseAudio protocol to it.
enum class ServerKind { pulseAudio, pipeWire };

const char* serverName(ServerKind kind);

// The virtual devices of scripts/pulse/virtual-devices.pa, the one recipe for every private server.
inline constexpr const char* kSpeakerSink = "vellumor_speaker";  // its monitor is the system audio
inline constexpr const char* kMicrophoneFeedSink = "vellumor_mic_feed";  // what the mic hears
inline constexpr const char* kMicrophoneSource = "vellumor_mic";

// An audio server of the test's own, in a fresh runtime directory, with the three virtual devices
// above: a 48000 Hz stereo speaker, and a microphone that records whatever is played into its feed.
// PulseAudio runs as one daemon; PipeWire as pipewire, wireplumber and pipewire-pulse on a D-Bus
// session bus of their own. The constructor points this process's client environment (and every
// child's) at the server's directory; start() brings the server up. Every process it starts dies
// with the test process, and destruction stops them all.
class PrivatePulseServer {
 public:
  struct Options {
    unsigned micRate = 48000;
    unsigned micChannels = 1;
    bool withMicrophone = true;  // without it the server offers only the sinks' monitors
    ServerKind kind = ServerKind::pulseAudio;
  };

  PrivatePulseServer() : PrivatePulseServer(Options{}) {}
  explicit PrivatePulseServer(Options options);
  explicit PrivatePulseServer(ServerKind kind) : PrivatePulseServer(Options{.kind = kind}) {}
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  // Starts the server, waits until it answers and makes the virtual devices. False when it did not
  // come up.
  bool start();
  // Kills the server at once, as a crash would.
  void kill();
  // Stops the server where it stands (it keeps its socket but answers nothing) and lets it go on.
  void freeze();
  void thaw();

  // Runs pactl with `arguments` against this server; true on success.
  bool pactl(const std::string& arguments) const;
  // The rate and channel count the server reports for `source`; {0, 0} when it has none such.
  struct SourceFormat {
    unsigned rate = 0;
    unsigned channels = 0;
  };
  SourceFormat sourceFormat(const std::string& source) const;

  // Plays a sine of `frequency` Hz and `amplitude` into `sink` for `seconds`, in the background,
  // from one channel placed at `position` (a channel name such as "front-center").
  pid_t playTone(const std::string& sink, double frequency, double amplitude, double seconds,
                 const std::string& position = "mono");
  // Plays the sum of sines of `frequencies`, each of `amplitude`, into `sink` for `seconds`.
  pid_t playTones(const std::string& sink, const std::vector<double>& frequencies, double amplitude,
                  double seconds, const std::string& position = "mono");
  // Plays `samples` (mono, 48000 Hz) into `sink` once, in the background, from one channel placed
  // at `position`.
  pid_t playSamples(const std::string& sink, const std::vector<float>& samples,
                    const std::string& position = "mono");
  void stopPlayer(pid_t player);

  const std::string& directory() const { return directory_; }
  ServerKind kind() const { return options_.kind; }

 private:
  bool launch();
  bool makeDevices();
  // The virtual devices' lines for this server: the microphone left out, or given its format.
  std::vector<std::string> deviceLines() const;
  void stopServer(int signalNumber);

  Options options_;
  std::string directory_;
  pid_t bus_ = -1;
  std::vector<pid_t> server_;  // the server's processes, the one clients talk to last
  std::vector<pid_t> players_;
  int fileCounter_ = 0;
};

}  // namespace vellumor::test
