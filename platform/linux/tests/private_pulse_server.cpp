#include "platform/linux/tests/private_pulse_server.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vellumor::testing {

namespace {

pid_t spawn(const std::vector<std::string>& arguments, const std::string& logFile) {
  const pid_t child = fork();
  if (child != 0) return child;
  prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that crashed
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  if (const FILE* log = freopen(logFile.c_str(), "a", stderr); !log) _exit(126);
  freopen("/dev/null", "w", stdout);
  execvp(argv[0], argv.data());
  _exit(127);
}

void stopChild(pid_t child, int signalNumber) {
  if (child <= 0) return;
  ::kill(child, signalNumber);
  waitpid(child, nullptr, 0);
}

}  // namespace

PrivatePulseServer::PrivatePulseServer(Options options) : options_(options) {
  char pattern[] = "/tmp/pulse-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot make the server's directory");
  directory_ = pattern;
  setenv("PULSE_RUNTIME_PATH", directory_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
  setenv("HOME", directory_.c_str(), 1);
  unsetenv("PULSE_SERVER");

  std::ofstream config(directory_ + "/server.pa");
  config << "load-module module-native-protocol-unix auth-anonymous=1\n"
         << "load-module module-null-sink sink_name=speaker rate=48000 channels=2\n"
         << "set-default-sink speaker\n";
  if (options_.withMicrophone) {
    config << "load-module module-null-sink sink_name=mic_feed rate=" << options_.micRate
           << " channels=" << options_.micChannels << "\n"
           << "load-module module-remap-source source_name=mic master=mic_feed.monitor\n"
           << "set-default-source mic\n";
  }
}

PrivatePulseServer::~PrivatePulseServer() {
  for (const pid_t player : players_) stopChild(player, SIGKILL);
  thaw();
  stopChild(server_, SIGTERM);
  std::system(("rm -rf '" + directory_ + "'").c_str());
}

bool PrivatePulseServer::start() {
  server_ =
      spawn({"pulseaudio", "--daemonize=no", "-n", "-F", directory_ + "/server.pa",
             "--exit-idle-time=-1", "--realtime=no", "--high-priority=no", "--log-target=stderr"},
            directory_ + "/server.log");
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (pactl("info")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void PrivatePulseServer::kill() {
  stopChild(server_, SIGKILL);
  server_ = -1;
  std::system(("rm -f '" + directory_ + "/native' '" + directory_ + "/pid'").c_str());
}

void PrivatePulseServer::freeze() {
  if (server_ <= 0) return;
  ::kill(server_, SIGSTOP);
  // The signal takes effect asynchronously: wait until the server has really stopped, so that no
  // connection made after this is answered.
  int status = 0;
  waitpid(server_, &status, WUNTRACED);
}

// Guarded: kill() with -1 would signal every process we may signal, a frozen server of a test
// running beside this one included.
void PrivatePulseServer::thaw() {
  if (server_ > 0) ::kill(server_, SIGCONT);
}

bool PrivatePulseServer::pactl(const std::string& arguments) const {
  return std::system(("pactl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t PrivatePulseServer::playTone(const std::string& sink, double frequency, double amplitude,
                                   double seconds) {
  constexpr int kRate = 48000;
  const std::string file = directory_ + "/tone" + std::to_string(fileCounter_++) + ".raw";
  {
    std::ofstream out(file, std::ios::binary);
    const auto frames = static_cast<long>(seconds * kRate);
    for (long frame = 0; frame < frames; ++frame) {
      const auto sample = static_cast<float>(
          amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(frame) / kRate));
      out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
  }
  const pid_t player = spawn({"pacat", "--playback", "--raw", "--device=" + sink,
                              "--format=float32le", "--rate=48000", "--channels=1", file},
                             directory_ + "/player.log");
  players_.push_back(player);
  return player;
}

void PrivatePulseServer::stopPlayer(pid_t player) {
  stopChild(player, SIGKILL);
  std::erase(players_, player);
}

}  // namespace vellumor::testing
