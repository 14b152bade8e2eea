/*
 * Turns the runner's command line into a Scenario plus the arguments meant for the tool, and
 * prints the matching help. A single table of options drives both: the parser looks an argument up
 * by exact name and calls its `apply`, which converts the text and writes straight into the
 * Scenario, while the help text walks the same table. The converters throw BadValue on malformed
 * text, and the parser turns that into the `error` string, so callers see a result and not that
 * exception. The table is built once, on first use, and holds no Scenario of its own.
 */
#include "platform/sim/runner/scenario_options.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace vellumor::sim {

namespace {

// A malformed option value; its text becomes the runner's error.
struct BadValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Cuts at the first maxParts - 1 separators and leaves the rest whole, so "a:b:c:d" with maxParts
// 3 gives "a", "b" and "c:d". The result has at least one element, even for empty text, which is
// why callers may read parts[0] unchecked.
std::vector<std::string> split(std::string_view text, char separator, std::size_t maxParts) {
  std::vector<std::string> parts;
  while (parts.size() + 1 < maxParts) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.emplace_back(text);
  return parts;
}

// Accepts the text only when from_chars consumes it to the end, so "12x", "" and " 5" are refused.
// A value out of the type's range fails too, as does "-1" for an unsigned type. With a
// floating-point type "inf" and "nan" do parse, so callers that need a finite value must test for
// it.
template <typename Number>
Number number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw BadValue("not a number: '" + std::string(text) + "'");
  }
  return value;
}

// Rounds to whole nanoseconds: "0.25" becomes 250000000. The isfinite test has to stand beside the
// sign test because a NaN compares false with 0 and would otherwise reach llround.
platform::Duration seconds(std::string_view text) {
  const double value = number<double>(text);
  if (!std::isfinite(value) || value < 0) throw BadValue("not a time: '" + std::string(text) + "'");
  return platform::Duration(std::llround(value * 1e9));
}

// Only the lower bound needs a check, since split() cannot return more than `most` parts. Surplus
// colons stay in the last field, where a numeric conversion then rejects them and a free-text
// field keeps them.
std::vector<std::string> fields(std::string_view text, std::size_t least, std::size_t most) {
  auto parts = split(text, ':', most);
  if (parts.size() < least)
    throw BadValue("too few ':'-separated fields in '" + std::string(text) + "'");
  return parts;
}

// DOMAIN:CODE:DESCRIPTION; the description may hold colons.
platform::Error error(std::string_view text) {
  // The limit of 3 is what protects colons in the description: "Audio:-50:failed: busy" gives the
  // domain "Audio", the code -50 and the description "failed: busy".
  const auto parts = fields(text, 3, 3);
  return {parts[0], number<std::int64_t>(parts[1]), parts[2]};
}

// Reads the whole file while the options are parsed, so an unreadable path is reported as a bad
// option before any run. The bytes are taken in the machine's own float layout.
std::vector<float> readRawFloats(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw BadValue("cannot read '" + path + "'");
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The division rounds down, so bytes that don't fill a last float are dropped: a 10-byte file
  // gives 2 samples. The copy below uses the rounded size and so stays inside the vector.
  std::vector<float> samples(bytes.size() / sizeof(float));
  bytes.copy(reinterpret_cast<char*>(samples.data()), samples.size() * sizeof(float));
  return samples;
}

// silence | tone:FREQUENCY:LEVEL | file:PATH
Signal signal(std::string_view text) {
  // The part count is checked along with the keyword, so "silence:1" and "tone:440" fall through
  // to the error at the end.
  const auto parts = split(text, ':', 3);
  if (parts[0] == "silence" && parts.size() == 1) return Signal::silence();
  if (parts[0] == "tone" && parts.size() == 3) {
    return Signal::tone(number<double>(parts[1]), number<float>(parts[2]));
  }
  if (parts[0] == "file" && parts.size() >= 2) {
    // Takes the path from the original text, past the 5 characters of "file:", and not from the
    // parts, because a path with colons has been cut up there: "file:a:b:c" must open "a:b:c".
    return Signal::fromSamples(readRawFloats(std::string(text.substr(5))));
  }
  throw BadValue("not a signal: '" + std::string(text) + "'");
}

platform::OperatingSystemVersion version(std::string_view text) {
  const auto parts = split(text, '.', 3);
  platform::OperatingSystemVersion result;
  result.major = number<int>(parts[0]);
  if (parts.size() > 1) result.minor = number<int>(parts[1]);
  if (parts.size() > 2) result.patch = number<int>(parts[2]);
  return result;
}

// RATE:CHANNELS[:BYTES_PER_FRAME], float32 interleaved.
platform::AudioStreamBasicDescription tapFormat(std::string_view text) {
  // Without the third field the sizes follow from the channel count, so "48000:2" has 8 bytes per
  // frame. The third field overrides that without a plausibility check, as zero sizes are
  // permitted scenarios. Frame and packet size are set together because a packet holds one frame.
  const auto parts = fields(text, 2, 3);
  auto format =
      floatInterleavedDescription(number<double>(parts[0]), number<std::uint32_t>(parts[1]));
  if (parts.size() == 3)
    format.bytesPerFrame = format.bytesPerPacket = number<std::uint32_t>(parts[2]);
  return format;
}

// CHANNELS:interleaved|planar:float|int16[:RATE]
ScreenCaptureBufferFormat captureFormat(std::string_view text) {
  // The two words are compared against both accepted spellings before they become booleans;
  // otherwise a misspelt "interleaved" would silently select planar, and a misspelt "float" int16.
  // A missing rate keeps the struct's 48000.
  const auto parts = fields(text, 3, 4);
  ScreenCaptureBufferFormat format;
  format.channels = number<std::uint32_t>(parts[0]);
  if (parts[1] != "interleaved" && parts[1] != "planar") throw BadValue("layout: " + parts[1]);
  format.interleaved = parts[1] == "interleaved";
  if (parts[2] != "float" && parts[2] != "int16") throw BadValue("sample type: " + parts[2]);
  format.isFloat = parts[2] == "float";
  if (parts.size() == 4) format.sampleRate = number<double>(parts[3]);
  return format;
}

// DELAY_MS:GAIN_DB[:DECAY_MS]
EchoPath echoPath(std::string_view text) {
  // The gain may have either sign, but delay and decay may not be negative. Together they are
  // limited to 10000 ms, and a decay left out still counts with its default of 100: "9950:-6" is
  // refused because 9950 + 100 exceeds the limit.
  const auto parts = fields(text, 2, 3);
  EchoPath path;
  path.delayMs = number<double>(parts[0]);
  path.gainDb = number<double>(parts[1]);
  if (parts.size() == 3) path.decayMs = number<double>(parts[2]);
  if (!std::isfinite(path.delayMs) || path.delayMs < 0 || !std::isfinite(path.gainDb) ||
      !std::isfinite(path.decayMs) || path.decayMs < 0 || path.delayMs + path.decayMs > 10000) {
    throw BadValue("not an echo path: '" + std::string(text) + "'");
  }
  return path;
}

// For block and buffer sizes, where zero is not accepted. Options for which zero has a meaning,
// such as --mic-channels and --stdout-max-write, call number() directly.
std::uint32_t positive(std::string_view text) {
  const auto value = number<std::uint32_t>(text);
  if (value == 0) throw BadValue("must be above 0: '" + std::string(text) + "'");
  return value;
}

// One row of the table. `argument` is more than help text: when it isn't empty, the parser
// consumes the next command-line word as the value. `apply` receives that word, or an empty view
// for a flag, and reports a bad one by throwing BadValue.
struct Option {
  std::string name;
  std::string argument;  // empty for a flag
  std::string help;
  std::function<void(Scenario&, std::string_view)> apply;
};

// PPM, finite and within ±1e5 (a tenth fast or slow).
double clockPpm(std::string_view text) {
  const double value = number<double>(text);
  if (!std::isfinite(value) || std::fabs(value) > 1e5) {
    throw BadValue("not a clock offset in ppm: '" + std::string(text) + "'");
  }
  return value;
}

// The counterpart of seconds() for options given in ms, with the same nanosecond result: "2.5"
// becomes 2500000.
platform::Duration milliseconds(std::string_view text) {
  const double value = number<double>(text);
  if (!std::isfinite(value) || value < 0) {
    throw BadValue("not a duration in ms: '" + std::string(text) + "'");
  }
  return platform::Duration(std::llround(value * 1e6));
}

// --PREFIX-clock, --PREFIX-jitter and --PREFIX-stall for the device whose timing `timing` picks.
void addTimingOptions(std::vector<Option>& table, const std::string& prefix,
                      const std::string& device, DeviceTiming& (*timing)(Scenario&)) {
  // The lambdas capture `timing` by value and call it only when the option is applied. The static
  // table therefore keeps a plain function pointer and no reference to a Scenario or to this
  // function's parameters.
  table.push_back(
      {"--" + prefix + "-clock", "PPM",
       "the " + device + "'s clock runs PPM parts per million fast (negative: slow; default 0)",
       [timing](Scenario& s, std::string_view v) { timing(s).clockPpm = clockPpm(v); }});
  table.push_back(
      {"--" + prefix + "-jitter", "MS",
       "each " + device + " block arrives up to MS ms late (uniform, from --seed), " +
           "never out of order (default 0)",
       [timing](Scenario& s, std::string_view v) { timing(s).jitter = milliseconds(v); }});
  table.push_back({"--" + prefix + "-stall", "SECONDS:MS",
                   "from SECONDS the " + device + " delivers nothing for MS, then all it " +
                       "captured meanwhile at once, in its usual blocks; repeatable",
                   [timing](Scenario& s, std::string_view v) {
                     // "3:200" stalls the device from 3 s for 200 ms; note the different units of
                     // the two fields. Stalls are appended in command-line order, not sorted by
                     // time.
                     const auto parts = fields(v, 2, 2);
                     timing(s).stalls.push_back({seconds(parts[0]), milliseconds(parts[1])});
                   }});
}

// Row order is the order in the help text. Repeatable options append to a vector; the others
// assign, so the last use on the command line wins. The defaults quoted in the help are plain
// text, while the real ones are the member initialisers in scenario.h, so a change to one needs
// the same change in the other.
std::vector<Option> makeOptions() {
  std::vector<Option> table = {
      {"--run-length", "SECONDS", "stop the world here if the tool still runs (default 10)",
       [](Scenario& s, std::string_view v) { s.runLength = seconds(v); }},
      {"--seed", "N", "seed of the UUID generator and of the devices' jitter (default 1)",
       [](Scenario& s, std::string_view v) { s.seed = number<std::uint64_t>(v); }},
      {"--os-version", "MAJOR.MINOR[.PATCH]", "system version (default 15.0)",
       [](Scenario& s, std::string_view v) { s.osVersion = version(v); }},
      {"--sigint-at", "SECONDS", "deliver SIGINT at this time; repeatable",
       [](Scenario& s, std::string_view v) { s.interruptTimes.push_back(seconds(v)); }},
      {"--stdout-closed-at", "SECONDS", "the reader of standard output goes away at this time",
       [](Scenario& s, std::string_view v) { s.stdoutClosedAt = seconds(v); }},
      {"--ignore-sigpipe", "",
       "writes to a closed standard output fail with EPIPE instead of killing",
       [](Scenario& s, std::string_view) { s.sigpipeIgnored = true; }},
      {"--faults", "SEED", "add the faults this seed chooses, on top of the other options",
       [](Scenario& s, std::string_view v) { s.faultSeed = number<std::uint64_t>(v); }},
      {"--faults-log", "", "list the seed's fault decisions on standard error before the run",
       [](Scenario& s, std::string_view) { s.listFaults = true; }},
      {"--stdout-pause", "SECONDS[:FOR]",
       "the reader of standard output stops reading at this time, for FOR seconds (default: for "
       "good); repeatable",
       [](Scenario& s, std::string_view v) {
         // "5" pauses the reader at 5 s for good, stored as an absent length. "5:2" pauses it for
         // two seconds, until 7 s.
         const auto parts = fields(v, 1, 2);
         s.stdoutPauses.push_back({seconds(parts[0]), parts.size() == 2
                                                          ? std::optional(seconds(parts[1]))
                                                          : std::nullopt});
       }},
      {"--stdout-max-write", "BYTES", "standard output takes at most this much per write (0 = all)",
       [](Scenario& s, std::string_view v) { s.stdoutMaxBytesPerWrite = number<std::size_t>(v); }},

      {"--mic-permission", "granted|denied", "the microphone permission answer (default granted)",
       [](Scenario& s, std::string_view v) {
         // Both words are checked first, so that a typo is an error and doesn't count as denied.
         if (v != "granted" && v != "denied") throw BadValue("granted or denied");
         s.microphone.permissionGranted = v == "granted";
       }},
      {"--mic-permission-delay", "SECONDS", "the answer comes this late (default 0)",
       [](Scenario& s, std::string_view v) { s.microphone.permissionDelay = seconds(v); }},
      {"--mic-rate", "HZ", "microphone sample rate (default 48000)",
       [](Scenario& s, std::string_view v) { s.microphone.format.sampleRate = number<double>(v); }},
      {"--mic-channels", "N", "microphone channels, 0 for none (default 1)",
       [](Scenario& s, std::string_view v) {
         s.microphone.format.channels = number<std::uint32_t>(v);
       }},
      {"--mic-block", "FRAMES", "frames per tap call (default 4096)",
       [](Scenario& s, std::string_view v) { s.microphone.blockFrames = positive(v); }},
      {"--mic-signal", "SIGNAL", "what the microphone hears (default silence)",
       [](Scenario& s, std::string_view v) { s.microphone.signal = signal(v); }},
      {"--echo", "DELAY_MS:GAIN_DB[:DECAY_MS]",
       "the microphone also hears the system device's signal this late and loud, with a room "
       "tail falling 60 dB over DECAY_MS (default 100), on the microphone's clock",
       [](Scenario& s, std::string_view v) { s.echo = echoPath(v); }},
      {"--mic-start-failure", "ENGINE:DOMAIN:CODE:DESCRIPTION",
       "the ENGINE-th engine made (0 = first) fails to start; repeatable",
       [](Scenario& s, std::string_view v) {
         // Splitting just once leaves the complete error triple in the second field for error() to
         // take apart: "0:Audio:-50:no input" gives engine 0 and "Audio:-50:no input".
         const auto parts = fields(v, 2, 2);
         s.microphone.startFailures.push_back({number<int>(parts[0]), error(parts[1])});
       }},
      {"--mic-route-change", "SECONDS[:HZ:CHANNELS]",
       "engines stop and report a configuration change; new engines get the format; repeatable",
       [](Scenario& s, std::string_view v) {
         // One field stops the engines and keeps the format; three also give the new one. Two
         // fields pass the range check of fields(), so the branch below has to refuse a rate
         // without a channel count.
         const auto parts = fields(v, 1, 3);
         MicrophoneConfigurationChange change{seconds(parts[0]), std::nullopt};
         if (parts.size() == 3) {
           change.newFormat =
               MicrophoneFormat{number<double>(parts[1]), number<std::uint32_t>(parts[2])};
         } else if (parts.size() != 1) {
           throw BadValue("SECONDS or SECONDS:HZ:CHANNELS");
         }
         s.microphone.configurationChanges.push_back(change);
       }},

      {"--tap-format", "HZ:CHANNELS[:BYTES_PER_FRAME]",
       "process-tap format, float32 interleaved (default 48000:2)",
       [](Scenario& s, std::string_view v) { s.coreAudio.tapFormat = tapFormat(v); }},
      {"--tap-cycle", "FRAMES", "frames per IO cycle (default 512)",
       [](Scenario& s, std::string_view v) { s.coreAudio.framesPerCycle = positive(v); }},
      {"--tap-signal", "SIGNAL", "what the process tap hears (default silence)",
       [](Scenario& s, std::string_view v) { s.coreAudio.signal = signal(v); }},
      {"--tap-format-change", "SECONDS:HZ:CHANNELS[:BYTES_PER_FRAME]",
       "the tap format changes; listeners are told; repeatable",
       [](Scenario& s, std::string_view v) {
         // Splits off the time alone and lets tapFormat() read the rest, so the optional frame
         // size works here as in --tap-format: "3:44100:2" is 3 s and "44100:2".
         const auto parts = split(v, ':', 2);
         if (parts.size() != 2) throw BadValue("SECONDS:HZ:CHANNELS");
         s.coreAudio.formatChanges.push_back({seconds(parts[0]), tapFormat(parts[1])});
       }},
      {"--hal-status", "CALL:STATUS[:OCCURRENCE]",
       "the CALL-named HAL call returns STATUS, every time or only its OCCURRENCE-th time "
       "(createProcessTap, createAggregateDevice, getPropertyData, addPropertyListenerBlock, "
       "createIOProcIDWithBlock, deviceStart, deviceStop, destroyIOProcID, "
       "removePropertyListenerBlock, destroyAggregateDevice, destroyProcessTap); repeatable",
       [](Scenario& s, std::string_view v) {
         // An occurrence left out is stored as 0, which InjectedStatus defines as every call;
         // counting starts at 1. The status is signed, so negative codes are accepted.
         const auto parts = fields(v, 2, 3);
         s.coreAudio.injectedStatuses.push_back({parts[0], number<std::int32_t>(parts[1]),
                                                 parts.size() == 3 ? number<int>(parts[2]) : 0});
       }},

      {"--displays", "N", "displays in the shareable content (default 1)",
       [](Scenario& s, std::string_view v) {
         s.screenCapture.displayCount = number<std::uint32_t>(v);
       }},
      {"--sck-content-error", "DOMAIN:CODE:DESCRIPTION", "the shareable-content query fails",
       [](Scenario& s, std::string_view v) { s.screenCapture.contentError = error(v); }},
      {"--sck-add-output-error", "DOMAIN:CODE:DESCRIPTION", "adding a stream output fails",
       [](Scenario& s, std::string_view v) { s.screenCapture.addStreamOutputError = error(v); }},
      {"--sck-start-error", "DOMAIN:CODE:DESCRIPTION", "starting capture fails",
       [](Scenario& s, std::string_view v) { s.screenCapture.startError = error(v); }},
      {"--sck-stop-error", "DOMAIN:CODE:DESCRIPTION", "stopping capture reports this error",
       [](Scenario& s, std::string_view v) { s.screenCapture.stopError = error(v); }},
      {"--sck-content-delay", "SECONDS", "the content query answers this late (default 0)",
       [](Scenario& s, std::string_view v) { s.screenCapture.contentDelay = seconds(v); }},
      {"--sck-start-delay", "SECONDS", "capture start completes this late (default 0)",
       [](Scenario& s, std::string_view v) { s.screenCapture.startDelay = seconds(v); }},
      {"--sck-stop-delay", "SECONDS", "capture stop completes this late (default 0)",
       [](Scenario& s, std::string_view v) { s.screenCapture.stopDelay = seconds(v); }},
      {"--sck-format", "CHANNELS:interleaved|planar:float|int16[:HZ]",
       "audio sample buffer format (default 2:planar:float:48000)",
       [](Scenario& s, std::string_view v) { s.screenCapture.bufferFormat = captureFormat(v); }},
      {"--sck-frames", "FRAMES", "frames per audio sample buffer (default 1024)",
       [](Scenario& s, std::string_view v) { s.screenCapture.framesPerBuffer = positive(v); }},
      {"--sck-buffer-list-error", "DOMAIN:CODE:DESCRIPTION",
       "every sample buffer refuses its buffer list with this error",
       [](Scenario& s, std::string_view v) { s.screenCapture.bufferListError = error(v); }},
      {"--sck-signal", "SIGNAL", "what the capture stream hears (default silence)",
       [](Scenario& s, std::string_view v) { s.screenCapture.signal = signal(v); }},
  };
  // Each device gets the same three options, bound to its own DeviceTiming. They are appended
  // after the literal table and so come last in the help.
  addTimingOptions(table, "mic", "microphone",
                   [](Scenario& s) -> DeviceTiming& { return s.microphone.timing; });
  addTimingOptions(table, "tap", "process tap",
                   [](Scenario& s) -> DeviceTiming& { return s.coreAudio.timing; });
  addTimingOptions(table, "sck", "capture stream",
                   [](Scenario& s) -> DeviceTiming& { return s.screenCapture.timing; });
  return table;
}

// The function-local static is built on the first call and lives until exit, so the references and
// iterators handed out stay valid.
const std::vector<Option>& options() {
  static const std::vector<Option> table = makeOptions();
  return table;
}

}  // namespace

// Stops at the first error, leaving in `scenario` whatever earlier options had set, so a caller
// must look at `error` before using the rest.
RunnerCommandLine parseRunnerCommandLine(const std::vector<std::string>& arguments) {
  RunnerCommandLine result;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // What follows "--" is passed on untouched, even words that look like runner options. If "--"
    // is the last word or doesn't occur, the tool gets no arguments.
    if (argument == "--") {
      result.toolArguments.assign(arguments.begin() + std::ptrdiff_t(i) + 1, arguments.end());
      return result;
    }
    // Parsing goes on after a help request, so a later bad option still sets `error` next to
    // `showHelp`.
    if (argument == "--help" || argument == "-h") {
      result.showHelp = true;
      continue;
    }
    const auto& table = options();
    // Names must match in full: neither abbreviations nor the "--seed=3" form are recognised.
    const auto option = std::find_if(table.begin(), table.end(), [&](const Option& candidate) {
      return candidate.name == argument;
    });
    if (option == table.end()) {
      result.error = "unknown option '" + argument + "'";
      return result;
    }
    std::string_view value;
    if (!option->argument.empty()) {
      // The next word is taken as the value whatever it looks like, which lets "--mic-clock -500"
      // pass a negative number. It also means that a "--" right after such an option is its value
      // and doesn't end the options. Incrementing `i` here keeps the loop from reading the value
      // as an option.
      if (++i == arguments.size()) {
        result.error = argument + " needs " + option->argument;
        return result;
      }
      value = arguments[i];
    }
    // Only BadValue counts as a user error; other exceptions, such as a failed allocation, pass
    // through. The option's name is put in front, as in "--sck-frames: must be above 0: '0'".
    try {
      option->apply(result.scenario, value);
    } catch (const BadValue& bad) {
      result.error = argument + ": " + bad.what();
      return result;
    }
  }
  return result;
}

std::string runnerHelpText() {
  std::string text =
      "usage: vellumor-audio-capture-sim [OPTION...] -- [TOOL ARGUMENT...]\n"
      "\n"
      "Runs the capture tool on a simulated Mac in virtual time. The tool's standard output and\n"
      "standard error are written through as they come; the runner exits with the tool's status,\n"
      "128 + the signal number when a signal killed it, or 124 when the run length elapsed first.\n"
      "The same options always give the same bytes.\n"
      "\n"
      "SIGNAL is silence, tone:HZ:LEVEL or file:PATH (raw native float32 samples, looped at the\n"
      "device's rate). Every channel carries the same signal. SECONDS may have a fraction.\n"
      "\n"
      "  -h, --help  show this text\n";
  // Flags are listed without an argument form. --help and -h are not in the table, as the parser
  // handles them itself, so they are written out above.
  for (const Option& option : options()) {
    text += "  " + option.name + (option.argument.empty() ? "" : " " + option.argument) + "\n";
    text += "      " + option.help + "\n";
  }
  return text;
}

}  // namespace vellumor::sim
