/*
 * Simulates a microphone engine: while it runs with a tap installed, the tap receives one block of
 * rendered signal after another on the virtual clock. start() and installTap() both lead to
 * restartDeliveries(), which opens a chain of scheduler events; each event delivers one block and
 * schedules the next. The scheduler cannot withdraw a single event, so stopping means bumping
 * generation_, and an event with an older number does nothing. The factory holds its engines
 * weakly but shares their records, which therefore outlast them.
 */
#include "platform/sim/sim_audio_engine.h"

#include <chrono>
#include <string>

namespace vellumor::sim {

// The input node of one engine; its hardware format is the microphone's at the engine's birth.
class SimInputNode final : public platform::AudioInputNode {
 public:
  explicit SimInputNode(SimAudioEngine& engine) : engine_(engine) {}
  platform::AudioFormat outputFormat(std::uint32_t bus) override;
  void installTap(std::uint32_t bus, std::uint32_t bufferSize, const platform::AudioFormat& format,
                  platform::AudioTapBlock block) override;
  void removeTap(std::uint32_t bus) override;

 private:
  SimAudioEngine& engine_;
};

class SimAudioEngine final : public platform::AudioEngine,
                             public std::enable_shared_from_this<SimAudioEngine> {
 public:
  SimAudioEngine(SimAudioEngineFactory& microphone, std::shared_ptr<EngineRecord> record, int index)
      : microphone_(microphone),
        record_(std::move(record)),
        index_(index),
        format_(microphone.format_),
        audioThread_(std::make_shared<Lane>(microphone.scheduler_,
                                            "audio.engine.io." + std::to_string(index), true)) {
    record_->alive = true;
  }
  ~SimAudioEngine() override { record_->alive = false; }

  platform::AudioInputNode& inputNode() override { return inputNode_; }

  // Counts the call even when it fails. A scenario failure for this index applies to every
  // attempt, not just the first. Starting a running engine succeeds and leaves its block numbering
  // alone.
  std::optional<platform::Error> start() override {
    ++record_->startCalls;
    for (const auto& failure : microphone_.scenario_.startFailures) {
      if (failure.engineIndex == index_) return failure.error;
    }
    if (!running_) {
      running_ = true;
      record_->running = true;
      restartDeliveries();
    }
    return std::nullopt;
  }

  void stop() override {
    ++record_->stopCalls;
    halt();
  }

  // Stops delivering; later start() resumes on the device's clock.
  void halt() {
    running_ = false;
    record_->running = false;
    ++generation_;
  }
  bool running() const { return running_; }

  platform::AudioFormat hardwareFormat() const {
    return platform::AudioFormat::standard(format_.sampleRate, format_.channels);
  }

  void installTap(std::uint32_t bus, std::uint32_t bufferSize, const platform::AudioFormat& format,
                  platform::AudioTapBlock block) {
    if (tap_) simulationFault("a second tap on bus " + std::to_string(bus));
    // A tap format with no channels passes the check, but restartDeliveries() then schedules
    // nothing for it. Otherwise rate and channel count must both match: a 44100 Hz tap on a 48000
    // Hz input ends the simulation.
    if (format.channelCount() != 0 &&
        (format.sampleRate() != format_.sampleRate || format.channelCount() != format_.channels)) {
      simulationFault("tap format " + format.description() + " differs from the input node's " +
                      hardwareFormat().description());
    }
    tap_ = Tap{bus, format.channelCount(), std::move(block)};
    record_->tapInstalled = true;
    record_->tapBufferSize = bufferSize;
    restartDeliveries();
  }

  void removeTap(std::uint32_t bus) {
    if (!tap_ || tap_->bus != bus) return;
    tap_.reset();
    record_->tapInstalled = false;
    ++generation_;
  }

 private:
  struct Tap {
    std::uint32_t bus = 0;
    std::uint32_t channels = 0;
    platform::AudioTapBlock block;
  };

  void restartDeliveries() {
    // Bumped before the early return, so the old chain ends even when no new one can begin. A new
    // chain counts its blocks from 0 on a cadence built from the current virtual time.
    ++generation_;
    const std::uint32_t frames = microphone_.scenario_.blockFrames;
    // A device that reports no usable rate has no clock to deliver by.
    if (!running_ || !tap_ || tap_->channels == 0 || frames == 0 ||
        !BlockCadence::isUsableRate(format_.sampleRate)) {
      return;
    }
    cadence_.emplace(format_.sampleRate, frames, microphone_.scheduler_.now(),
                     microphone_.scenario_.timing);
    scheduleBlock(0, generation_);
  }

  void scheduleBlock(std::uint64_t block, std::uint64_t generation) {
    // The weak pointer lets a pending event lapse when the engine is released. Once locked, it
    // keeps the engine alive through deliver(), even if the tap block drops the last outside
    // reference.
    microphone_.scheduler_.at(cadence_->deliveryTimeOf(block),
                              [weak = weak_from_this(), block, generation] {
                                const auto self = weak.lock();
                                if (!self || self->generation_ != generation) return;
                                self->deliver(block);
                                // The tap block may have stopped the engine or replaced its tap. A
                                // replacement has already begun a chain of its own, so going on
                                // here would run two at once.
                                if (self->generation_ == generation) {
                                  self->scheduleBlock(block + 1, generation);
                                }
                              });
  }

  void deliver(std::uint64_t block) {
    auto buffer = platform::PcmBuffer::create(hardwareFormat(), cadence_->frames());
    if (!buffer) return;
    std::vector<float> mono(cadence_->frames());
    const std::int64_t first = cadence_->firstSampleOf(block);
    renderSignal(microphone_.scenario_.signal, format_.sampleRate, first, mono);
    if (microphone_.echo_ != nullptr) {
      microphone_.echo_->addTo(mono, first, format_.sampleRate,
                               microphone_.scenario_.timing.clockPpm);
    }
    fillEveryChannel(*buffer, mono);
    const platform::AudioTime time{
        std::chrono::duration<double>(cadence_->timeOfSample(first)).count()};
    // Copied because the block may call removeTap(), which destroys the stored one while the call
    // is still running.
    const platform::AudioTapBlock tapBlock = tap_->block;
    ++record_->blocksDelivered;
    audioThread_->sync([&] { tapBlock(*buffer, time); });
  }

  SimAudioEngineFactory& microphone_;
  std::shared_ptr<EngineRecord> record_;
  int index_;
  // Copied at construction: changeConfiguration() alters the format for engines made later, while
  // this one keeps checking taps and delivering in its own.
  MicrophoneFormat format_;
  std::shared_ptr<Lane> audioThread_;
  SimInputNode inputNode_{*this};
  std::optional<Tap> tap_;
  bool running_ = false;
  std::uint64_t generation_ = 0;  // bumped whenever deliveries must stop or restart
  std::optional<BlockCadence> cadence_;
};

platform::AudioFormat SimInputNode::outputFormat(std::uint32_t) { return engine_.hardwareFormat(); }

void SimInputNode::installTap(std::uint32_t bus, std::uint32_t bufferSize,
                              const platform::AudioFormat& format, platform::AudioTapBlock block) {
  engine_.installTap(bus, bufferSize, format, std::move(block));
}

void SimInputNode::removeTap(std::uint32_t bus) { engine_.removeTap(bus); }

SimAudioEngineFactory::SimAudioEngineFactory(Scheduler& scheduler,
                                             const MicrophoneScenario& scenario,
                                             platform::NotificationCenter& notifications,
                                             const SpeakerEcho* echo)
    : scheduler_(scheduler),
      scenario_(scenario),
      notifications_(notifications),
      echo_(echo),
      format_(scenario.format) {}

SimAudioEngineFactory::~SimAudioEngineFactory() = default;

std::shared_ptr<platform::AudioEngine> SimAudioEngineFactory::makeEngine() {
  auto record = std::make_shared<EngineRecord>();
  records_.push_back(record);
  // The index is the number of engines made before this one. Expired entries stay in engines_, so
  // numbers are not reused: if engine 0 is gone, the next is still 1.
  auto engine = std::make_shared<SimAudioEngine>(*this, std::move(record), int(engines_.size()));
  engines_.push_back(engine);
  return engine;
}

void SimAudioEngineFactory::changeConfiguration(const std::optional<MicrophoneFormat>& newFormat) {
  if (newFormat) format_ = *newFormat;
  // Strong references keep each engine alive while its notification is posted, and the separate
  // list stays valid if an observer calls makeEngine(), which grows engines_.
  std::vector<std::shared_ptr<SimAudioEngine>> existing;
  for (const auto& weak : engines_) {
    if (auto engine = weak.lock()) existing.push_back(std::move(engine));
  }
  for (const auto& engine : existing) {
    if (engine->running()) engine->halt();
  }
  // A second loop, so every engine is halted before the first observer runs; an engine that an
  // observer restarts is then not halted again by this call.
  for (const auto& engine : existing) {
    notifications_.post(platform::kAudioEngineConfigurationChangeNotification,
                        static_cast<const platform::AudioEngine*>(engine.get()));
  }
}

std::vector<EngineRecord> SimAudioEngineFactory::engines() const {
  std::vector<EngineRecord> copies;
  for (const auto& record : records_) copies.push_back(*record);
  return copies;
}

}  // namespace vellumor::sim
