/*
 * Builds a complete simulated platform from one scenario and runs a program on it. The constructor
 * wires the services to a shared scheduler and books the scenario's timed changes, so they are in
 * place before the program starts. run() calls the program, and once that enters the main queue,
 * serveMainThread() works through the events until the process ends or the run length is reached.
 * The ending is kept in the scheduler, where run() and the accessors read it.
 */
#include "platform/sim/sim_world.h"

#include "platform/notification_center.h"
#include "platform/sim/echo_path.h"
#include "platform/sim/fault_plan.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_audio_engine.h"
#include "platform/sim/sim_core_audio_hal.h"
#include "platform/sim/sim_dispatch.h"
#include "platform/sim/sim_microphone_permission.h"
#include "platform/sim/sim_process.h"
#include "platform/sim/sim_screen_capture.h"
#include "platform/sim/sim_system_info.h"

namespace vellumor::sim {

namespace {

// Each device draws its own jitter from the scenario's seed.
Scenario withDeviceSeeds(Scenario scenario) {
  // Seed 5 gives 16, 17 and 18, and seed 6 gives 19, 20 and 21, so neighbouring scenario seeds
  // share no device seed.
  scenario.microphone.timing.seed = scenario.seed * 3 + 1;
  scenario.coreAudio.timing.seed = scenario.seed * 3 + 2;
  scenario.screenCapture.timing.seed = scenario.seed * 3 + 3;
  return scenario;
}

// The system device the scenario's system version records from is what the speakers play.
std::optional<SpeakerEcho> speakerEchoOf(const Scenario& scenario) {
  // Without an echo in the scenario, the microphone gets a null pointer instead of a speaker
  // signal.
  if (!scenario.echo) return std::nullopt;
  if (scenario.osVersion >= platform::kProcessTapMinimumVersion) {
    return SpeakerEcho(*scenario.echo, scenario.coreAudio.signal,
                       scenario.coreAudio.tapFormat.sampleRate, scenario.coreAudio.timing.clockPpm);
  }
  return SpeakerEcho(*scenario.echo, scenario.screenCapture.signal,
                     scenario.screenCapture.bufferFormat.sampleRate,
                     scenario.screenCapture.timing.clockPpm);
}

}  // namespace

// Owns everything in the world. Members are built in the order of their declaration and destroyed
// in reverse, and many hold references to earlier ones, so that order must be kept. Callbacks
// capture `this`, so the object must stay at one address; SimWorld holds it by pointer.
struct SimWorld::Impl {
  explicit Impl(Scenario initial)
      : faultDecisions(initial.faultSeed ? addSeededFaults(*initial.faultSeed, initial)
                                         : std::vector<std::string>{}),
        scenario(withDeviceSeeds(std::move(initial))),
        dispatch(scheduler, [this] { serveMainThread(); }),
        system(scheduler, scenario),
        permission(scenario.microphone,
                   dispatch.globalQueue(platform::QualityOfService::unspecified)),
        speakerEcho(speakerEchoOf(scenario)),
        microphone(scheduler, scenario.microphone, notifications,
                   speakerEcho ? &*speakerEcho : nullptr),
        coreAudio(scheduler, scenario.coreAudio),
        screenCapture(scheduler, scenario.screenCapture,
                      dispatch.globalQueue(platform::QualityOfService::unspecified)),
        process(scheduler, scenario, output, dispatch.mainLane()),
        platform{dispatch,   process,       system,    permission,
                 microphone, notifications, coreAudio, screenCapture} {
    // Booked at construction, so these changes happen at their times whether or not the program
    // has started an engine.
    for (const auto& change : scenario.microphone.configurationChanges) {
      scheduler.at(change.at,
                   [this, format = change.newFormat] { microphone.changeConfiguration(format); });
    }
    for (const auto& change : scenario.coreAudio.formatChanges) {
      scheduler.at(change.at,
                   [this, format = change.format] { coreAudio.changeTapFormat(format); });
    }
    for (const auto& pause : scenario.stdoutPauses) {
      // A pause without a length never ends, so it has no resume event.
      if (pause.length) {
        scheduler.at(pause.from + *pause.length, [this] { process.resumeStdoutReading(); });
      }
    }
    // Last, so that a SIGINT at the moment of another event arrives while that event is handled.
    for (const auto time : scenario.interruptTimes) {
      scheduler.at(time, [this] { process.deliverInterrupt(); });
    }
  }

  // Work still waiting may own the process's objects, whose destructors call the services.
  ~Impl() { scheduler.discardAll(); }

  void serveMainThread() {
    // The run length is a point on the virtual clock, not a span from now.
    scheduler.runUntil(scenario.runLength);
    // If the process is still alive, the clock moves on to the full run length even when the last
    // event came earlier. After an ending it stays at the moment of the ending.
    if (!scheduler.ended()) scheduler.advanceTo(scenario.runLength);
  }

  // Declared before `scenario` because its initialiser reads `initial`, which the next member
  // moves from.
  std::vector<std::string> faultDecisions;
  // The services keep references into this copy, so it must outlive them.
  Scenario scenario;
  Scheduler scheduler;
  ProcessOutput output;
  SimDispatch dispatch;
  SimSystemInfo system;
  platform::NotificationCenter notifications;
  SimMicrophonePermission permission;
  // The microphone is given a pointer to this value, so it has to be built before the microphone
  // and outlive it.
  std::optional<SpeakerEcho> speakerEcho;
  SimAudioEngineFactory microphone;
  SimCoreAudioHal coreAudio;
  SimScreenCapture screenCapture;
  // After the services: the interrupt handler it keeps may own the process's objects, whose
  // destructors still call them.
  SimProcess process;
  platform::Platform platform;
  bool ran = false;
};

SimWorld::SimWorld(Scenario scenario) : impl_(std::make_unique<Impl>(std::move(scenario))) {}

SimWorld::~SimWorld() = default;

const platform::Platform& SimWorld::platform() { return impl_->platform; }

const Scenario& SimWorld::scenario() const { return impl_->scenario; }

const std::vector<std::string>& SimWorld::faultDecisions() const { return impl_->faultDecisions; }

RunResult SimWorld::run(const std::function<void()>& program) {
  // The clock, the output and the recorded ending are not reset, so a second run would start from
  // the remains of the first.
  if (impl_->ran) simulationFault("a world runs its process once");
  impl_->ran = true;
  try {
    // A normal return, an exit, a fatal signal and the end of the run length all lead to the
    // result below.
    program();
    // Returning from the main thread ends the process like returning from main.
    impl_->scheduler.end({0, std::nullopt});
  } catch (const ProcessEnded&) {
    // The ending, if any, is recorded in the scheduler.
  }
  // If the run length was reached with the process still alive, exit status and signal are both
  // empty.
  return {exitStatus(), killedBySignal(), impl_->output.standardOutput, impl_->output.standardError,
          now()};
}

void SimWorld::runFor(platform::Duration delta) {
  // Worked out first, because running events moves the clock: 250 ms from 1 s is 1.25 s, whatever
  // happens on the way.
  const platform::Duration target = now() + delta;
  impl_->scheduler.runUntil(target);
  if (!processEnded()) impl_->scheduler.advanceTo(target);
}

// Runs what is due at the current moment without moving the clock; later events stay pending.
void SimWorld::runUntilIdle() { impl_->scheduler.runUntil(now()); }

platform::Duration SimWorld::now() const { return impl_->scheduler.now(); }

bool SimWorld::processEnded() const { return impl_->scheduler.ended(); }

const std::string& SimWorld::standardOutput() const { return impl_->output.standardOutput; }

const std::string& SimWorld::standardError() const { return impl_->output.standardError; }

std::optional<int> SimWorld::exitStatus() const {
  const auto& ending = impl_->scheduler.ending();
  // Empty both while the process lives and when a signal killed it; processEnded() tells the two
  // apart.
  return ending ? ending->exitStatus : std::nullopt;
}

std::optional<int> SimWorld::killedBySignal() const {
  const auto& ending = impl_->scheduler.ending();
  return ending ? ending->killedBySignal : std::nullopt;
}

void SimWorld::setOutputSink(std::function<void(int fileDescriptor, std::string_view bytes)> sink) {
  // From here on standard output goes to the sink and no longer adds to standardOutput(); standard
  // error goes to both.
  impl_->output.sink = std::move(sink);
}

const platform::Queue* SimWorld::currentQueue() const { return impl_->scheduler.currentQueue(); }

std::size_t SimWorld::pendingEventCount() const { return impl_->scheduler.pendingCount(); }

void SimWorld::observeLanes(LaneObserver* observer) { impl_->scheduler.observeLanes(observer); }

// A reference into the world, so it must not be used after the world is destroyed.
const HalRegistry& SimWorld::coreAudio() const { return impl_->coreAudio.registry(); }

// Returned by value, as are the stream records, so the lists can be kept after the world is gone.
std::vector<EngineRecord> SimWorld::engines() const { return impl_->microphone.engines(); }

std::vector<StreamRecord> SimWorld::streams() const { return impl_->screenCapture.streams(); }

int SimWorld::microphoneAccessRequests() const { return impl_->permission.requests(); }

int SimWorld::shareableContentQueries() const { return impl_->screenCapture.contentQueries(); }

}  // namespace vellumor::sim
