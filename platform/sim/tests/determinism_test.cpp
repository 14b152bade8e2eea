/*
 * Runs one small process in two fresh worlds with the same scenario and expects identical output,
 * then changes the signal and expects a difference. In BusyProcess the microphone tap, the IO
 * block and the capture stream hand their values to the serial queue `buffer_`, where `record`
 * appends them to `pending_`. A timer on another queue enters `buffer_` with sync, writes the
 * collected text as one line and clears it. SIGINT ends the run through the process's own handler.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/sim/sim_world.h"
#include "platform/sim/tests/eventful_scenario.h"

namespace vellumor::sim {
namespace {

using platform::Duration;

// A small process in the tool's shape: a microphone tap, a process tap through an aggregate
// device, a capture stream and a 20 ms timer, all meeting on one serial queue; it writes what it
// sees to both outputs until SIGINT.
class BusyProcess : public platform::StreamOutput,
                    public std::enable_shared_from_this<BusyProcess> {
 public:
  explicit BusyProcess(const platform::Platform& platform) : platform_(platform) {}

  // The object must already be owned by a shared_ptr, because weak_from_this is used below. The
  // handlers capture a plain `this`, so that owner has to live as long as events can run.
  void start() {
    auto& dispatch = platform_.dispatch;
    buffer_ = dispatch.makeSerialQueue("buffer", platform::QualityOfService::unspecified);
    // With a handler installed, SIGINT leads to exit(0) and the run has an exit status; without
    // one the signal itself would end the process.
    platform_.process.handleInterrupts([this] {
      note("stopping at " + std::to_string(platform_.system.hostTimeSeconds()));
      platform_.process.exit(0);
    });

    engine_ = platform_.audioEngines.makeEngine();
    const auto format = engine_->inputNode().outputFormat(0);
    engine_->inputNode().installTap(0, 4096, format, [this](const auto& buffer, auto time) {
      const float first = buffer.floatChannelData()[0][0];
      // The sample and the time are copied into the item, which runs after the tap block has
      // returned and so does not touch its buffer.
      buffer_->async([this, first, time] { record('m', first, time.hostSeconds); });
    });
    engine_->start();

    platform::TapDescription tap;
    tap.uuid = platform_.system.makeUuidString();
    platform_.coreAudio.createProcessTap(tap, tapID_);
    platform::PropertyDictionary device{
        {platform::kAudioAggregateDeviceUIDKey, {platform_.system.makeUuidString()}},
        {platform::kAudioAggregateDeviceTapListKey,
         {std::vector<platform::PropertyDictionary>{
             {{platform::kAudioSubTapUIDKey, {tap.uuid}}}}}}};
    platform_.coreAudio.createAggregateDevice(device, deviceID_);
    auto tapQueue = dispatch.makeSerialQueue("tap", platform::QualityOfService::unspecified);
    platform_.coreAudio.createIOProcIDWithBlock(
        procID_, deviceID_, tapQueue,
        [this](const auto& now, const auto& input, const auto&, auto&, const auto&) {
          float first = 0;
          // Copies the bytes because the buffer's data is untyped. The record made from it carries
          // the cycle's sample time, whereas the microphone's carries host seconds.
          std::memcpy(&first, input.buffers.at(0).data, sizeof(first));
          buffer_->async([this, first, at = now.sampleTime] { record('s', first, at); });
        });
    platform_.coreAudio.deviceStart(deviceID_, procID_);

    stream_ = platform_.screenCapture.makeStream({}, {true, 48000, 2});
    // Passing a weak pointer avoids an ownership cycle, since this object owns the stream.
    stream_->addStreamOutput(weak_from_this(), platform::StreamOutputType::audio,
                             dispatch.globalQueue(platform::QualityOfService::userInteractive));
    stream_->startCapture([this](auto) { note("capture started"); });

    timer_ = dispatch.makeTimer(dispatch.makeSerialQueue("timer", {}));
    timer_->schedule(20ms, 20ms, 0ns);
    timer_->setEventHandler([this] {
      // sync runs the items already waiting on `buffer_` before this task, so a tick's line
      // includes all that was handed over before it.
      buffer_->sync([this] {
        const std::string text = std::to_string(++ticks_) + ":" + pending_ + "\n";
        pending_.clear();
        platform_.process.write(1, reinterpret_cast<const std::byte*>(text.data()), text.size());
      });
    });
    timer_->resume();
  }

  void didOutputSampleBuffer(platform::CaptureStream&, const platform::SampleBuffer& buffer,
                             platform::StreamOutputType) override {
    const auto frames = buffer.numSamples();
    buffer_->async([this, frames] { record('c', float(frames), 0.0); });
  }

 private:
  void record(char side, float value, double at) {
    pending_ += side + std::to_string(value) + "@" + std::to_string(at) + " ";
  }
  void note(const std::string& line) { platform_.process.writeStderrLine(line); }

  const platform::Platform& platform_;
  std::shared_ptr<platform::Queue> buffer_;
  std::shared_ptr<platform::AudioEngine> engine_;
  std::shared_ptr<platform::CaptureStream> stream_;
  std::unique_ptr<platform::TimerSource> timer_;
  platform::AudioObjectID tapID_ = 0;
  platform::AudioObjectID deviceID_ = 0;
  platform::AudioDeviceIOProcID procID_ = 0;
  int ticks_ = 0;
  std::string pending_;
};

RunResult runBusyProcess(Scenario scenario) {
  SimWorld world{std::move(scenario)};
  return world.run([&] {
    // This local reference keeps the process alive until runMainQueueForever unwinds, after which
    // no event runs.
    auto process = std::make_shared<BusyProcess>(world.platform());
    world.platform().dispatch.mainQueue()->async([process] { process->start(); });
    world.platform().dispatch.runMainQueueForever();
  });
}

TEST(SimDeterminismTest, TheSameScenarioGivesByteIdenticalOutput) {
  const RunResult first = runBusyProcess(eventfulScenario());
  const RunResult second = runBusyProcess(eventfulScenario());
  EXPECT_EQ(first.exitStatus, 0);
  EXPECT_EQ(first.endTime, Duration(3s));
  EXPECT_EQ(first.standardError, "capture started\nstopping at 3.000000\n");
  // Ticks at 20 ms, 40 ms, ...; the SIGINT at 3 s was due first and ends it before tick 150.
  EXPECT_EQ(std::count(first.standardOutput.begin(), first.standardOutput.end(), '\n'), 149);
  // Apart from these letters a line holds just digits and punctuation, so finding one proves that
  // its source delivered.
  for (const char side : {'m', 's', 'c'}) {
    EXPECT_NE(first.standardOutput.find(side), std::string::npos) << side;
  }
  EXPECT_EQ(first.standardOutput, second.standardOutput);
  EXPECT_EQ(first.standardError, second.standardError);

  // Guards against output that is equal merely because it ignores the audio: a change in the tap
  // signal's level alone must show.
  Scenario louder = eventfulScenario();
  louder.coreAudio.signal.level = 0.9f;
  EXPECT_NE(runBusyProcess(louder).standardOutput, first.standardOutput);
}

}  // namespace
}  // namespace vellumor::sim
