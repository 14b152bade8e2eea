#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio_engine.h"
#include "platform/notification_center.h"
#include "platform/sim/device_clock.h"
#include "platform/sim/echo_path.h"
#include "platform/sim/scenario.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_world.h"

namespace vellumor::sim {

class SimAudioEngine;

// The microphone hardware and every engine made on it. Tap blocks run on each engine's own
// "audio thread" lane at the device's cadence, carrying the one device signal.
class SimAudioEngineFactory final : public platform::AudioEngineFactory {
 public:
  // `echo`, when given, is added to what every engine's tap hears.
  SimAudioEngineFactory(Scheduler& scheduler, const MicrophoneScenario& scenario,
                        platform::NotificationCenter& notifications,
                        const SpeakerEcho* echo = nullptr);
  ~SimAudioEngineFactory() override;

  std::shared_ptr<platform::AudioEngine> makeEngine() override;

  // Running engines stop themselves, then every existing engine posts its configuration change.
  void changeConfiguration(const std::optional<MicrophoneFormat>& newFormat);

  std::vector<EngineRecord> engines() const;

 private:
  friend class SimAudioEngine;
  Scheduler& scheduler_;
  const MicrophoneScenario& scenario_;
  platform::NotificationCenter& notifications_;
  const SpeakerEcho* echo_;
  MicrophoneFormat format_;
  std::vector<std::shared_ptr<EngineRecord>> records_;
  std::vector<std::weak_ptr<SimAudioEngine>> engines_;
};

}  // namespace vellumor::sim
