#pragma once

#include <memory>
#include <optional>

#include "platform/audio_engine.h"
#include "platform/linux/capture_health.h"
#include "platform/linux/input_tap_block_assembler.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_queries.h"
#include "platform/linux/pulse_record_stream.h"
#include "platform/linux/retry_schedule.h"
#include "platform/notification_center.h"
#include "platform/process.h"

namespace vellumor::platform::pulse {

// Makes microphone engines over the server's default source. The engines one after the other
// record one microphone side, whose loss and return the host hears of once each.
class PulseAudioEngineFactory : public AudioEngineFactory {
 public:
  PulseAudioEngineFactory(PulseConnection& connection, NotificationCenter& notifications,
                          ProcessServices& process, SystemInfo& system);
  std::shared_ptr<AudioEngine> makeEngine() override;

 private:
  PulseConnection& connection_;
  NotificationCenter& notifications_;
  ProcessServices& process_;
  SystemInfo& system_;
  CaptureHealth health_;  // guarded by the connection's lock
};

// A microphone engine: its input node records the default source as it was at start(), in the
// source's own rate and channel count, and hands the tap blocks of exactly the requested frames.
//
// A machine without a microphone is an input node with no channels, never a failure: the server
// offers no source, or its default source is a monitor of an output (recording it would put the
// speaker on both sides). A WARNING line says so when the format is read.
//
// A start whose stream cannot be opened fails, and the engine goes on trying twice a second until
// it records (one retry schedule per engine, stopped by stop()).
//
// Thread rules: the engine's methods run on any one thread at a time (the main queue), never on the
// client library's thread. Taps run on the library's thread. The engine posts its configuration
// change when the default source changes, when the recorded source goes away, and when the server
// goes away or comes back while the engine should run.
class PulseAudioEngine : public AudioEngine, public AudioInputNode, private ConnectionListener {
 public:
  PulseAudioEngine(PulseConnection& connection, NotificationCenter& notifications,
                   ProcessServices& process, SystemInfo& system, CaptureHealth& health);
  ~PulseAudioEngine() override;

  AudioInputNode& inputNode() override { return *this; }
  std::optional<Error> start() override;
  void stop() override;

  AudioFormat outputFormat(std::uint32_t bus) override;
  void installTap(std::uint32_t bus, std::uint32_t bufferSize, const AudioFormat& format,
                  AudioTapBlock block) override;
  void removeTap(std::uint32_t bus) override;

 private:
  struct Tap {
    std::uint32_t bufferSize;
    AudioFormat format;
    AudioTapBlock block;
  };

  void connectionReady() override;
  void connectionLost() override;
  void defaultsChanged(const ServerDefaults& previous, const ServerDefaults& current) override;
  void deviceEvent(pa_subscription_event_type_t event, std::uint32_t index) override;

  // The server's default source, none inside when it has none; none at all when it did not answer.
  std::optional<std::optional<DeviceInfo>> defaultSource();
  // Opens the stream for the installed tap; 0 or the client library's error.
  int openStream();
  void postConfigurationChange();
  // Tries again later and says why this start failed.
  Error failedToRecord(const std::string& sourceName, int error);
  void retry();
  void openFrom(const std::optional<DeviceInfo>& source);

  PulseConnection& connection_;
  NotificationCenter& notifications_;
  ProcessServices& process_;
  SystemInfo& system_;
  CaptureHealth& health_;
  // Answers of server questions still on their way check it: they do nothing once it is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // Guarded by the connection's lock.
  bool shouldRun_ = false;
  std::optional<DeviceInfo> recordedSource_;
  std::optional<Tap> tap_;
  std::unique_ptr<InputTapBlockAssembler> assembler_;
  std::unique_ptr<PulseRecordStream> stream_;
  bool streamLossPosted_ = false;
  RetrySchedule retry_;
};

}  // namespace vellumor::platform::pulse
