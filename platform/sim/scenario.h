#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_stream_description.h"
#include "platform/core_audio_hal.h"
#include "platform/dispatch.h"
#include "platform/error.h"
#include "platform/process.h"

namespace vellumor::sim {

using namespace std::chrono_literals;

// What a simulated device "hears". The value at a moment depends only on the virtual clock, so the
// waveform stays continuous across blocks, stops and engine recreations. Every channel carries
// the same value.
struct Signal {
  enum class Kind { silence, tone, samples };
  Kind kind = Kind::silence;
  double frequencyHz = 440.0;  // tone
  float level = 0.5f;          // tone: peak amplitude
  // samples: played at the device's own rate from the start of the clock, looping.
  std::vector<float> samples;

  static Signal silence() { return {}; }
  static Signal tone(double frequencyHz, float level) {
    return {Kind::tone, frequencyHz, level, {}};
  }
  static Signal fromSamples(std::vector<float> samples) {
    return {Kind::samples, 0.0, 0.0f, std::move(samples)};
  }
};

// A device's sample clock against the virtual host clock, and how its blocks reach the process.
struct DeviceStall {
  platform::Duration at{};      // from here the device delivers nothing ...
  platform::Duration length{};  // ... for this long, then everything it captured meanwhile at once
};
struct DeviceTiming {
  // Parts per million fast (positive) or slow (negative): +500 at a nominal 48000 Hz captures 48024
  // samples per virtual second. Signals are rendered per device sample, so they speed up with it.
  double clockPpm = 0.0;
  // Each block arrives up to this long after it is due (uniform), never before its predecessor.
  platform::Duration jitter{};
  std::vector<DeviceStall> stalls;
  // Draws the jitter; the world sets it from the scenario's seed and the device.
  std::uint64_t seed = 0;
};

// The microphone's hardware format: float32 non-interleaved, like the real input node.
struct MicrophoneFormat {
  double sampleRate = 48000.0;
  std::uint32_t channels = 1;
};

// At `at`, every running engine stops itself and every existing engine posts its configuration
// change notification; engines made afterwards report `newFormat` when one is given.
struct MicrophoneConfigurationChange {
  platform::Duration at{};
  std::optional<MicrophoneFormat> newFormat;
};

// The `engineIndex`-th engine made (0 = first) fails every start() with `error`.
struct EngineStartFailure {
  int engineIndex = 0;
  platform::Error error;
};

struct MicrophoneScenario {
  bool permissionGranted = true;
  platform::Duration permissionDelay{};  // the answer arrives on a global queue after this
  MicrophoneFormat format;
  std::uint32_t blockFrames = 4096;  // frames per tap call
  Signal signal;
  std::vector<EngineStartFailure> startFailures;
  std::vector<MicrophoneConfigurationChange> configurationChanges;
  DeviceTiming timing;
};

// A tap stream format in the HAL's own terms; zero rates or frame sizes are allowed on purpose.
platform::AudioStreamBasicDescription floatInterleavedDescription(double sampleRate,
                                                                  std::uint32_t channels);

struct TapFormatChange {
  platform::Duration at{};
  platform::AudioStreamBasicDescription format;
};

// Makes the `occurrence`-th call (1-based; 0 = every call) of the HAL operation `call` return
// `status`. `call` is the CoreAudioHal method name: "createProcessTap", "destroyProcessTap",
// "createAggregateDevice", "destroyAggregateDevice", "getPropertyData",
// "addPropertyListenerBlock", "removePropertyListenerBlock", "createIOProcIDWithBlock",
// "destroyIOProcID", "deviceStart", "deviceStop".
struct InjectedStatus {
  std::string call;
  platform::OSStatus status = platform::kAudioHardwareUnspecifiedError;
  int occurrence = 0;
};

struct CoreAudioScenario {
  platform::AudioStreamBasicDescription tapFormat = floatInterleavedDescription(48000.0, 2);
  std::uint32_t framesPerCycle = 512;
  Signal signal;
  std::vector<TapFormatChange> formatChanges;
  std::vector<InjectedStatus> injectedStatuses;
  DeviceTiming timing;
};

struct ScreenCaptureBufferFormat {
  double sampleRate = 48000.0;
  std::uint32_t channels = 2;
  bool interleaved = false;
  bool isFloat = true;  // else signed 16-bit
};

struct ScreenCaptureScenario {
  std::uint32_t displayCount = 1;
  std::optional<platform::Error> contentError;
  std::optional<platform::Error> addStreamOutputError;
  std::optional<platform::Error> startError;
  std::optional<platform::Error> stopError;
  // Completions arrive on a global queue after these delays.
  platform::Duration contentDelay{};
  platform::Duration startDelay{};
  platform::Duration stopDelay{};
  ScreenCaptureBufferFormat bufferFormat;
  std::uint32_t framesPerBuffer = 1024;
  // Every delivered buffer refuses to hand out its buffer list with this error.
  std::optional<platform::Error> bufferListError;
  Signal signal;
  DeviceTiming timing;
};

// The speakers heard by the microphone: what the system device renders (its own signal, on its own
// clock) arrives at the microphone this much later and quieter, with a room tail whose level falls
// 60 dB over the decay time, added to the microphone's own signal on the microphone's clock.
struct EchoPath {
  double delayMs = 40.0;
  double gainDb = -6.0;
  double decayMs = 100.0;
};

struct Scenario {
  platform::OperatingSystemVersion osVersion{15, 0, 0};
  std::uint64_t seed = 1;  // UUIDs and every device's delivery jitter
  // The world stops here if the process is still alive.
  platform::Duration runLength = 10s;

  // SIGINT deliveries.
  std::vector<platform::Duration> interruptTimes;
  // The reader of standard output goes away at this time.
  std::optional<platform::Duration> stdoutClosedAt;
  // With SIGPIPE ignored a write to the closed pipe fails with EPIPE; otherwise it kills the
  // process.
  bool sigpipeIgnored = false;
  // Standard output accepts at most this many bytes per write (0 = no limit).
  std::size_t stdoutMaxBytesPerWrite = 0;
  // Times the reader of standard output stops reading, each for a while or (no length) for good;
  // meanwhile its pipe (kStdoutPipeBytes) fills up, and what it holds is read when reading resumes.
  struct ReaderPause {
    platform::Duration from;
    std::optional<platform::Duration> length;
  };
  std::vector<ReaderPause> stdoutPauses;
  // One SIGINT arrives right after the process's first line on standard error, before anything
  // scheduled has run.
  bool interruptWhileAnnouncing = false;
  // Faults chosen by this seed are added on top of everything here (fault_plan.h); the runner
  // lists the decisions on its standard error when `listFaults` is set.
  std::optional<std::uint64_t> faultSeed;
  bool listFaults = false;

  std::optional<EchoPath> echo;

  MicrophoneScenario microphone;
  CoreAudioScenario coreAudio;
  ScreenCaptureScenario screenCapture;
};

}  // namespace vellumor::sim
