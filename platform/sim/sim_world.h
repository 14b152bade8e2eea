#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/scenario.h"

namespace vellumor::sim {

class LaneObserver;

// A simulated Mac in virtual time.
//
// One real thread runs everything. The world keeps a virtual clock (nanoseconds from 0) and one
// queue of events ordered by (due time, order of submission). Every dispatch queue is a lane of
// that scheduler: serial lanes keep their order, sync() first runs the lane's waiting items and
// then the task inline, timers and delayed work are events that fire exactly on their deadline.
// Audio deliveries (tap blocks, IO cycles, capture buffers) are events at their real cadence.
// The clock moves only when nothing is ready to run, so the same scenario always produces the
// same output, byte for byte.
//
// The process ends when it calls exit(), when SIGINT arrives without a handler, or when it writes
// to a closed standard output with SIGPIPE at its default. After that no event runs.
//
// Not thread-safe: the world and everything it hands out are used from the thread that made it.

// What a run of the process left behind. Neither status is set when the run length elapsed
// while the process was still alive.
struct RunResult {
  std::optional<int> exitStatus;
  std::optional<int> killedBySignal;
  std::string standardOutput;
  std::string standardError;
  platform::Duration endTime{};
};

// The simulated HAL's inspectable state.
struct HalCall {
  std::string name;  // CoreAudioHal method name
  platform::AudioObjectID object = platform::kAudioObjectUnknown;
  platform::OSStatus status = 0;
};
struct HalListener {
  platform::AudioObjectID object = platform::kAudioObjectUnknown;
  platform::AudioObjectPropertyAddress address;
  const platform::Queue* queue = nullptr;
  const void* listener = nullptr;
};
struct HalIOProc {
  platform::AudioObjectID device = platform::kAudioObjectUnknown;
  platform::AudioDeviceIOProcID id = 0;
  const platform::Queue* queue = nullptr;
  bool running = false;
};
struct HalRegistry {
  std::map<platform::AudioObjectID, platform::TapDescription> taps;         // live taps
  std::map<platform::AudioObjectID, platform::PropertyDictionary> devices;  // live devices
  std::vector<HalListener> listeners;
  std::vector<HalIOProc> ioProcs;
  std::vector<HalCall> calls;  // every call, in order
  std::uint64_t ioCyclesDelivered = 0;
};

// One audio engine the process made, in order of creation.
struct EngineRecord {
  bool alive = false;  // the process still holds it
  bool running = false;
  bool tapInstalled = false;
  std::uint32_t tapBufferSize = 0;
  int startCalls = 0;
  int stopCalls = 0;
  std::uint64_t blocksDelivered = 0;
};

// One capture stream the process made, in order of creation.
struct StreamRecord {
  platform::ContentFilter filter;
  platform::StreamConfiguration configuration;
  std::vector<platform::StreamOutputType> outputTypes;
  std::vector<const platform::Queue*> outputQueues;
  bool capturing = false;
  int startCalls = 0;
  int stopCalls = 0;
  std::uint64_t buffersDelivered = 0;
};

class SimWorld {
 public:
  explicit SimWorld(Scenario scenario);
  ~SimWorld();
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  const platform::Platform& platform();
  // The scenario the world runs, seeded faults included.
  const Scenario& scenario() const;
  // What the scenario's fault seed chose, one line per decision (empty without a seed).
  const std::vector<std::string>& faultDecisions() const;

  // Runs `program` as the process's main thread until the process ends or the run length
  // elapses. The program typically calls runEntry and never returns; returning counts as
  // exit(0), like returning from main. Dispatch::runMainQueueForever() runs the scheduler and
  // leaves only by unwinding back here. Call once.
  RunResult run(const std::function<void()>& program);

  // For tests that drive objects directly. runFor runs every event due up to now + delta and
  // leaves the clock at exactly now + delta; runUntilIdle runs what is ready or due now without
  // moving the clock. Both stop early if the process ends.
  void runFor(platform::Duration delta);
  void runUntilIdle();

  platform::Duration now() const;
  bool processEnded() const;
  const std::string& standardOutput() const;
  const std::string& standardError() const;
  std::optional<int> exitStatus() const;
  std::optional<int> killedBySignal() const;

  // Receives output as it is written (fd 1 or 2) instead of keeping standard output in memory;
  // standard error is still kept as well. For the runner and long runs.
  void setOutputSink(std::function<void(int fileDescriptor, std::string_view bytes)> sink);

  // The queue whose item is running right now (null outside any item, e.g. in the program).
  const platform::Queue* currentQueue() const;
  // Work waiting in the scheduler: ready items plus timed events.
  std::size_t pendingEventCount() const;
  // See LaneObserver; null stops the observing.
  void observeLanes(LaneObserver* observer);

  // The simulated services.
  const HalRegistry& coreAudio() const;
  std::vector<EngineRecord> engines() const;
  std::vector<StreamRecord> streams() const;
  int microphoneAccessRequests() const;
  int shareableContentQueries() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumor::sim
