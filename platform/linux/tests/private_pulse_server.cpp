#include "platform/linux/tests/private_pulse_server.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vellumor::test {

namespace {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& arguments, const std::string& logFile) {
  const pid_t child = fork();
  if (child != 0) return child;
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that crashed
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

template <class Ready>
bool waitUntil(const Ready& ready) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// `line` with the value of each `key=` argument that `values` names replaced.
std::string withArguments(const std::string& line,
                          const std::map<std::string, std::string>& values) {
  std::istringstream words(line);
  std::string result;
  for (std::string word; words >> word;) {
    const std::string key = word.substr(0, word.find('=') + 1);
    if (const auto value = values.find(key); value != values.end()) word = key + value->second;
    result += (result.empty() ? "" : " ") + word;
  }
  return result;
}

}  // namespace

const char* serverName(ServerKind kind) {
  return kind == ServerKind::pipeWire ? "PipeWire" : "PulseAudio";
}

PrivatePulseServer::PrivatePulseServer(Options options) : options_(options) {
  char pattern[] = "/tmp/audio-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot make the server's directory");
  directory_ = pattern;
  const bool pipeWire = options_.kind == ServerKind::pipeWire;
  // PulseAudio puts its socket in PULSE_RUNTIME_PATH; pipewire-pulse in XDG_RUNTIME_DIR/pulse.
  setenv("PULSE_RUNTIME_PATH", (pipeWire ? directory_ + "/pulse" : directory_).c_str(), 1);
  setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
  setenv("HOME", directory_.c_str(), 1);
  // A client must never start a PulseAudio daemon of its own, least of all beside PipeWire.
  setenv("PULSE_CLIENTCONFIG", (directory_ + "/client.conf").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + directory_ + "/bus").c_str(), 1);
  unsetenv("PULSE_SERVER");
  unsetenv("PIPEWIRE_REMOTE");
  std::ofstream(directory_ + "/client.conf") << "autospawn = no\n";
}

PrivatePulseServer::~PrivatePulseServer() {
  for (const pid_t player : players_) stopChild(player, SIGKILL);
  thaw();
  stopServer(SIGTERM);
  stopChild(bus_, SIGTERM);
  std::system(("rm -rf '" + directory_ + "'").c_str());
}

bool PrivatePulseServer::start() {
  // A stack that comes up wrong now and then (one of PipeWire's three processes losing a race
  // with another) gets a second start; a second failure is the test's.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (launch() && makeDevices()) return true;
    std::fprintf(stderr, "the private %s server did not come up; its log:\n", serverName(kind()));
    std::system(("tail -n 20 '" + directory_ + "/server.log' >&2").c_str());
    kill();
  }
  return false;
}

bool PrivatePulseServer::launch() {
  const std::string log = directory_ + "/server.log";
  if (options_.kind == ServerKind::pulseAudio) {
    // The devices come from the start-up script, as on a desktop: the daemon serves no client
    // before they exist, so a client reconnecting after a restart finds them all at once.
    std::ofstream script(directory_ + "/server.pa");
    script << "load-module module-native-protocol-unix auth-anonymous=1\n";
    for (const std::string& line : deviceLines()) script << line << '\n';
    script.close();
    server_.push_back(
        spawn({"pulseaudio", "--daemonize=no", "-n", "-F", directory_ + "/server.pa",
               "--exit-idle-time=-1", "--realtime=no", "--high-priority=no", "--log-target=stderr"},
              log));
  } else {
    if (bus_ <= 0) {
      bus_ = spawn({"dbus-daemon", "--session", "--address=unix:path=" + directory_ + "/bus",
                    "--nofork", "--nopidfile"},
                   directory_ + "/bus.log");
      if (!waitUntil([&] { return exists(directory_ + "/bus"); })) return false;
    }
    server_.push_back(spawn({"pipewire"}, log));
    if (!waitUntil([&] { return exists(directory_ + "/pipewire-0"); })) return false;
    server_.push_back(spawn({"wireplumber"}, log));
    server_.push_back(spawn({"pipewire-pulse"}, log));
  }
  return waitUntil([&] { return pactl("info"); });
}

std::vector<std::string> PrivatePulseServer::deviceLines() const {
  std::vector<std::string> lines;
  std::ifstream recipe(VELLUMOR_VIRTUAL_DEVICES);
  for (std::string line; std::getline(recipe, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    // The server is started with its protocol module; a second load would fail.
    if (line.find("module-native-protocol-unix") != std::string::npos) continue;
    if (line.find(kMicrophoneSource) != std::string::npos) {
      if (!options_.withMicrophone) continue;
      line = withArguments(line, {{"rate=", std::to_string(options_.micRate)},
                                  {"channels=", std::to_string(options_.micChannels)}});
    }
    lines.push_back(line);
  }
  return lines;
}

bool PrivatePulseServer::makeDevices() {
  const std::vector<std::string> lines = deviceLines();
  if (lines.empty()) return false;
  bool made = true;
  // PipeWire's devices are made once it runs, one by one, as its session manager would.
  if (options_.kind == ServerKind::pipeWire) {
    for (const std::string& line : lines) made = made && pactl(line);
  }
  // PipeWire's session manager takes the defaults in a moment: wait until the server says so.
  return made && waitUntil([&] {
           return sourceFormat(std::string(kSpeakerSink) + ".monitor").channels > 0 &&
                  (!options_.withMicrophone || sourceFormat(kMicrophoneSource).channels > 0);
         });
}

void PrivatePulseServer::stopServer(int signalNumber) {
  // The client-facing process first, so that no client sees a half-stopped server answer.
  for (auto process = server_.rbegin(); process != server_.rend(); ++process) {
    stopChild(*process, signalNumber);
  }
  server_.clear();
}

void PrivatePulseServer::kill() {
  stopServer(SIGKILL);
  // The dead server's sockets and locks, so that waiting for the next one sees the next one.
  std::system(
      ("cd '" + directory_ + "' && rm -f native pid pulse/native pulse/pid pipewire-0*").c_str());
}

void PrivatePulseServer::freeze() {
  if (server_.empty()) return;
  ::kill(server_.back(), SIGSTOP);
  // The signal takes effect asynchronously: wait until the server has really stopped, so that no
  // connection made after this is answered.
  int status = 0;
  waitpid(server_.back(), &status, WUNTRACED);
}

// Guarded: kill() with -1 would signal every process we may signal, a frozen server of a test
// running beside this one included.
void PrivatePulseServer::thaw() {
  if (!server_.empty() && server_.back() > 0) ::kill(server_.back(), SIGCONT);
}

bool PrivatePulseServer::pactl(const std::string& arguments) const {
  return std::system(("pactl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

PrivatePulseServer::SourceFormat PrivatePulseServer::sourceFormat(const std::string& source) const {
  FILE* list = popen("pactl list short sources 2>/dev/null", "r");
  if (!list) return {};
  SourceFormat format;
  char line[512];
  while (fgets(line, sizeof line, list)) {
    // index, name, driver, sample format, "<n>ch", "<rate>Hz", state
    std::istringstream fields(line);
    std::string index, name, driver, sampleFormat, channels, rate;
    fields >> index >> name >> driver >> sampleFormat >> channels >> rate;
    if (name == source) {
      format = {static_cast<unsigned>(std::atoi(rate.c_str())),
                static_cast<unsigned>(std::atoi(channels.c_str()))};
    }
  }
  pclose(list);
  return format;
}

pid_t PrivatePulseServer::playTone(const std::string& sink, double frequency, double amplitude,
                                   double seconds, const std::string& position) {
  constexpr int kRate = 48000;
  std::vector<float> tone(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t frame = 0; frame < tone.size(); ++frame) {
    tone[frame] = static_cast<float>(
        amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(frame) / kRate));
  }
  return playSamples(sink, tone, position);
}

pid_t PrivatePulseServer::playSamples(const std::string& sink, const std::vector<float>& samples,
                                      const std::string& position) {
  const std::string file = directory_ + "/sound" + std::to_string(fileCounter_++) + ".raw";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  const pid_t player =
      spawn({"pacat", "--playback", "--raw", "--device=" + sink, "--format=float32le",
             "--rate=48000", "--channels=1", "--channel-map=" + position, file},
            directory_ + "/player.log");
  players_.push_back(player);
  return player;
}

void PrivatePulseServer::stopPlayer(pid_t player) {
  stopChild(player, SIGKILL);
  std::erase(players_, player);
}

}  // namespace vellumor::test
