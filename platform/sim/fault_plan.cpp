/*
 * Draws a set of faults from one seeded generator and writes them straight into the scenario,
 * describing them in text as it goes. A single planner visits the areas in a fixed order, and they
 * share the generator's state, so adding, removing or moving a draw changes what later steps
 * choose for the same seed. The system version, signals and delays are overwritten on each plan;
 * the other knobs keep the scenario's own values unless their chance comes up. The run length has
 * to be set beforehand, because random times and waits are scaled to it.
 */
#include "platform/sim/fault_plan.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>

namespace vellumor::sim {

namespace {

using platform::Duration;

// SplitMix64: the same numbers from the same seed on every compiler and library.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The result lies in [0, bound). A bound of 0 gives 0 without drawing, which leaves the sequence
  // where it was.
  std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }
  // The top 53 bits fit a double exactly, so the result can be 0 but never 1; chance(0.0)
  // therefore never holds and chance(1.0) always does.
  double unit() { return double(next() >> 11) * 0x1.0p-53; }
  bool chance(double probability) { return unit() < probability; }
  // The list must not be empty. Repeating a value gives it more weight: {0, 0, 1, 2, 3} yields 0
  // two times in five.
  template <typename T>
  T pick(std::initializer_list<T> choices) {
    return choices.begin()[below(choices.size())];
  }

 private:
  std::uint64_t state_;
};

std::string secondsText(Duration time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(time).count());
  return text;
}

std::string errorText(const platform::Error& error) {
  return error.domain + ":" + std::to_string(error.code) + ":" + error.description;
}

class Planner {
 public:
  // Keeps a reference to the scenario, which must outlive the planner.
  Planner(std::uint64_t seed, Scenario& scenario) : draw_(seed), s_(scenario) {}

  std::vector<std::string> run() {
    system();
    permission();
    microphone();
    processTap();
    halStatuses();
    screenCapture();
    standardOutput();
    interrupts();
    // Moves the lines out, so a planner is good for one run.
    return std::move(lines_);
  }

 private:
  void note(std::string line) { lines_.push_back(std::move(line)); }

  // A moment from 0 up to, but not including, the run length.
  Duration anyTime() {
    return Duration(std::int64_t(draw_.below(std::uint64_t(length().count()))));
  }
  Duration length() const { return s_.runLength; }

  // No wait, a short one, or one that outlasts the run.
  Duration wait(const char* what) {
    // One roll picks the case, and only the short wait draws again. For a run of 60 s, 0.05 gives
    // 1 h 1 min, 0.3 gives some delay below 15 s, and 0.7 gives none and adds no line.
    const double roll = draw_.unit();
    Duration delay{};
    if (roll < 0.1) {
      delay = length() + std::chrono::hours(1);
      note(std::string(what) + " stalls past the run");
    } else if (roll < 0.5) {
      delay = Duration(std::int64_t(draw_.unit() * double(length().count()) / 4.0));
      note(std::string(what) + " answers after " + secondsText(delay));
    }
    return delay;
  }

  Signal signal() {
    if (draw_.chance(0.5)) return Signal::silence();
    return Signal::tone(draw_.pick({220.0, 440.0, 1000.0, 7000.0}),
                        draw_.pick({0.00005f, 0.01f, 0.5f, 1.0f}));
  }

  // Rates a device may report, nonsense ones included; NaN only where the format is read as data.
  double anyRate(bool maybeNaN = true) {
    // When maybeNaN is false the chance is not even drawn, so a microphone rate uses one number
    // and a tap rate two, unless the first already chose NaN.
    if (maybeNaN && draw_.chance(0.1)) return std::numeric_limits<double>::quiet_NaN();
    return draw_.pick(
        {8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 0.0, -48000.0, 1.0});
  }
  std::uint32_t anyChannels() { return draw_.pick<std::uint32_t>({0, 1, 2, 3, 6, 64}); }

  platform::AudioStreamBasicDescription anyTapFormat() {
    auto format = floatInterleavedDescription(anyRate(), anyChannels());
    // Three times in ten the byte sizes are replaced by values that may contradict the channel
    // count, such as 7 bytes per frame for two float channels that need 8.
    if (draw_.chance(0.3)) {
      format.bytesPerFrame = format.bytesPerPacket =
          draw_.pick<std::uint32_t>({0, 1, 3, 4, 7, 1024});
    }
    return format;
  }
  static std::string tapFormatText(const platform::AudioStreamBasicDescription& format) {
    return std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channelsPerFrame) +
           " channels, " + std::to_string(format.bytesPerFrame) + " bytes per frame";
  }

  MicrophoneFormat anyMicFormat() { return {anyRate(false), anyChannels()}; }
  static std::string micFormatText(const MicrophoneFormat& format) {
    return std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channels) +
           " channels";
  }

  // One of the choices has code 0, so an error here is told by its presence and not by a nonzero
  // code.
  platform::Error anyError() {
    return draw_.pick<platform::Error>(
        {{"SCStreamErrorDomain", -3801, "The user declined TCCs for application, window, display"},
         {"SCStreamErrorDomain", -3805, "Stream was stopped by the system"},
         {"NSOSStatusErrorDomain", -50,
          "The operation couldn’t be completed. (OSStatus error -50.)"},
         {"com.example", 0, ""}});
  }

  void system() {
    // Version 15.0.0 is listed twice and so comes up two times in five.
    s_.osVersion = draw_.pick<platform::OperatingSystemVersion>(
        {{15, 0, 0}, {15, 0, 0}, {14, 2, 0}, {14, 1, 0}, {13, 0, 0}});
    note("system version " + std::to_string(s_.osVersion.major) + "." +
         std::to_string(s_.osVersion.minor) + "." + std::to_string(s_.osVersion.patch));
  }

  void permission() {
    auto& mic = s_.microphone;
    if (draw_.chance(0.1)) {
      mic.permissionGranted = false;
      note("microphone permission denied");
    }
    // Drawn whether or not permission was denied, so a refusal can also come late or not within
    // the run.
    mic.permissionDelay = wait("microphone permission");
  }

  void microphone() {
    auto& mic = s_.microphone;
    mic.signal = signal();
    if (draw_.chance(0.2)) {
      mic.format = anyMicFormat();
      note("microphone format " + micFormatText(mic.format));
    }
    if (draw_.chance(0.2)) {
      mic.blockFrames = draw_.pick<std::uint32_t>({16, 160, 441, 1024, 4800, 16384});
      note("microphone block " + std::to_string(mic.blockFrames) + " frames");
    }
    if (draw_.chance(0.15)) {
      // Engines are numbered from 0, so this picks 0, 1 or 2.
      const int engine = int(draw_.below(3));
      mic.startFailures.push_back({engine, anyError()});
      note("engine " + std::to_string(engine) + " fails to start");
    }
    // The count is drawn once, in the loop's initialiser. Changes are appended in the order drawn,
    // so their times need not ascend.
    for (auto changes = draw_.pick({0, 0, 1, 2, 3}); changes > 0; --changes) {
      MicrophoneConfigurationChange change{anyTime(), std::nullopt};
      // Half of the changes carry no new format and are noted as a bare route change.
      if (draw_.chance(0.5)) change.newFormat = anyMicFormat();
      note("route change at " + secondsText(change.at) +
           (change.newFormat ? " to " + micFormatText(*change.newFormat) : ""));
      mic.configurationChanges.push_back(change);
    }
  }

  void processTap() {
    auto& tap = s_.coreAudio;
    tap.signal = signal();
    if (draw_.chance(0.25)) {
      tap.tapFormat = anyTapFormat();
      note("tap format " + tapFormatText(tap.tapFormat));
    }
    if (draw_.chance(0.2)) {
      tap.framesPerCycle = draw_.pick<std::uint32_t>({16, 64, 480, 4096});
      note("tap cycle " + std::to_string(tap.framesPerCycle) + " frames");
    }
    // No change three times in five; as with the microphone, the times are not sorted.
    for (auto changes = draw_.pick({0, 0, 0, 1, 2}); changes > 0; --changes) {
      TapFormatChange change{anyTime(), anyTapFormat()};
      note("tap format change at " + secondsText(change.at) + " to " +
           tapFormatText(change.format));
      tap.formatChanges.push_back(change);
    }
  }

  void halStatuses() {
    for (const char* call :
         {"createProcessTap", "destroyProcessTap", "createAggregateDevice",
          "destroyAggregateDevice", "getPropertyData", "addPropertyListenerBlock",
          "removePropertyListenerBlock", "createIOProcIDWithBlock", "destroyIOProcID",
          "deviceStart", "deviceStop"}) {
      // Each of the eleven calls has its own 5% chance, so about 43% of plans contain at least one
      // failing call.
      if (!draw_.chance(0.05)) continue;
      // An occurrence of 0 stands for every call and other values for that one call, counted from
      // 1; the first call is listed twice to make it likelier.
      const InjectedStatus injected{
          call,
          draw_.pick<platform::OSStatus>({platform::kAudioHardwareUnspecifiedError,
                                          platform::kAudioHardwareBadObjectError,
                                          platform::kAudioHardwareIllegalOperationError, -1, 1,
                                          std::numeric_limits<std::int32_t>::min()}),
          draw_.pick({0, 1, 1, 2, 3})};
      note(std::string(call) + " returns " + std::to_string(injected.status) +
           (injected.occurrence == 0 ? " every time"
                                     : " on call " + std::to_string(injected.occurrence)));
      s_.coreAudio.injectedStatuses.push_back(injected);
    }
  }

  void screenCapture() {
    auto& sck = s_.screenCapture;
    sck.signal = signal();
    if (draw_.chance(0.08)) {
      sck.displayCount = draw_.pick<std::uint32_t>({0, 2});
      note(std::to_string(sck.displayCount) + " displays");
    }
    // Gives each slot its own 6% chance of an error; a slot that is passed over keeps what the
    // scenario already had.
    const auto maybeError = [&](std::optional<platform::Error>& slot, const char* what) {
      if (!draw_.chance(0.06)) return;
      slot = anyError();
      note(std::string(what) + " fails with " + errorText(*slot));
    };
    maybeError(sck.contentError, "shareable content");
    maybeError(sck.addStreamOutputError, "adding a stream output");
    maybeError(sck.startError, "capture start");
    maybeError(sck.stopError, "capture stop");
    maybeError(sck.bufferListError, "every sample buffer's list");
    sck.contentDelay = wait("shareable content");
    sck.startDelay = wait("capture start");
    sck.stopDelay = wait("capture stop");
    if (draw_.chance(0.2)) {
      // Braced initialisers are evaluated left to right, so these four draws have a fixed order
      // that reordering them would change.
      sck.bufferFormat = {anyRate(), anyChannels(), draw_.chance(0.5), draw_.chance(0.5)};
      note("sample buffers of " + std::to_string(sck.bufferFormat.sampleRate) + " Hz, " +
           std::to_string(sck.bufferFormat.channels) + " channels, " +
           (sck.bufferFormat.interleaved ? "interleaved " : "planar ") +
           (sck.bufferFormat.isFloat ? "float" : "int16"));
    }
    if (draw_.chance(0.2)) {
      sck.framesPerBuffer = draw_.pick<std::uint32_t>({16, 100, 4800, 48000});
      note(std::to_string(sck.framesPerBuffer) + " frames per sample buffer");
    }
  }

  void standardOutput() {
    if (draw_.chance(0.3)) {
      // Odd limits such as 333 and 7 make a first full-size write end inside any frame with an
      // even number of bytes.
      s_.stdoutMaxBytesPerWrite = draw_.pick<std::size_t>({1279, 640, 333, 100, 7});
      note("standard output takes at most " + std::to_string(s_.stdoutMaxBytesPerWrite) +
           " bytes per write");
    }
    if (draw_.chance(0.1)) {
      s_.stdoutClosedAt = anyTime();
      // Drawn only when the output closes; otherwise the scenario's own setting stays.
      s_.sigpipeIgnored = draw_.chance(0.5);
      note("standard output closes at " + secondsText(*s_.stdoutClosedAt) +
           (s_.sigpipeIgnored ? ", SIGPIPE ignored" : ""));
    }
  }

  // Early ones land in the start's waits; bursts land during a stop.
  void interrupts() {
    if (draw_.chance(0.03)) {
      s_.interruptWhileAnnouncing = true;
      note("SIGINT while the tool announces itself");
    }
    Duration previous{};
    for (auto count = draw_.pick({0, 0, 1, 1, 1, 2, 3, 5}); count > 0; --count) {
      const double roll = draw_.unit();
      // Drawn before the roll is examined, so it is used up even when a branch below replaces it.
      Duration at = anyTime();
      if (roll < 0.3) {
        at = Duration(std::int64_t(draw_.unit() * 0.5e9));
      } else if (roll < 0.5 && previous > Duration::zero()) {
        // A burst: after a SIGINT at 2 s, the next comes before 2.05 s. The first one has no
        // predecessor and keeps its random time.
        at = previous + Duration(std::int64_t(draw_.below(50'000'000)));
      }
      note("SIGINT at " + secondsText(at));
      s_.interruptTimes.push_back(at);
      previous = at;
    }
  }

  Draws draw_;
  Scenario& s_;
  std::vector<std::string> lines_;
};

}  // namespace

std::vector<std::string> addSeededFaults(std::uint64_t seed, Scenario& scenario) {
  return Planner(seed, scenario).run();
}

}  // namespace vellumor::sim
