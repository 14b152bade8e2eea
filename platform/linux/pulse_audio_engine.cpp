#include "platform/linux/pulse_audio_engine.h"

#include <cmath>

namespace vellumor::platform::pulse {

namespace {

constexpr const char* kErrorDomain = "PulseAudio";

}  // namespace

PulseAudioEngineFactory::PulseAudioEngineFactory(PulseConnection& connection,
                                                 NotificationCenter& notifications,
                                                 SystemInfo& system)
    : connection_(connection), notifications_(notifications), system_(system) {}

std::shared_ptr<AudioEngine> PulseAudioEngineFactory::makeEngine() {
  return std::make_shared<PulseAudioEngine>(connection_, notifications_, system_);
}

PulseAudioEngine::PulseAudioEngine(PulseConnection& connection, NotificationCenter& notifications,
                                   SystemInfo& system)
    : connection_(connection), notifications_(notifications), system_(system) {
  PulseConnection::Lock lock(connection_);
  connection_.addListener(this);
}

PulseAudioEngine::~PulseAudioEngine() {
  PulseConnection::Lock lock(connection_);
  connection_.removeListener(this);
  stream_.reset();
}

std::optional<DeviceInfo> PulseAudioEngine::defaultSource() {
  if (!connection_.ensureReady()) return std::nullopt;
  const auto name = connection_.defaults().sourceName;
  auto answer = connection_.await<std::optional<DeviceInfo>>(
      [&](auto done) { querySource(connection_, name, std::move(done)); });
  return answer ? *answer : std::nullopt;
}

AudioFormat PulseAudioEngine::outputFormat(std::uint32_t bus) {
  PulseConnection::Lock lock(connection_);
  const auto source = bus == 0 ? defaultSource() : std::nullopt;
  if (!source) return AudioFormat::standard(48000.0, 0);
  return AudioFormat::standard(source->rate, source->channels);
}

std::optional<Error> PulseAudioEngine::start() {
  PulseConnection::Lock lock(connection_);
  shouldRun_ = true;
  stream_.reset();
  if (!connection_.ensureReady()) {
    return Error{kErrorDomain, connection_.lastError(),
                 "Cannot reach the audio server: " + connection_.lastErrorText()};
  }
  recordedSource_ = defaultSource();
  if (!recordedSource_) {
    return Error{kErrorDomain, PA_ERR_NOENTITY, "The audio server offers no microphone"};
  }
  if (!tap_ || tap_->format.channelCount() == 0) return std::nullopt;
  const int error = openStream();
  if (error != PA_OK) {
    stream_.reset();
    return Error{kErrorDomain, error,
                 "Cannot record from the microphone \"" + recordedSource_->name +
                     "\": " + pa_strerror(error)};
  }
  return std::nullopt;
}

void PulseAudioEngine::stop() {
  PulseConnection::Lock lock(connection_);
  shouldRun_ = false;
  stream_.reset();
}

void PulseAudioEngine::installTap(std::uint32_t bus, std::uint32_t bufferSize,
                                  const AudioFormat& format, AudioTapBlock block) {
  if (bus != 0) return;  // the input node has one bus
  PulseConnection::Lock lock(connection_);
  tap_ = Tap{bufferSize, format, std::move(block)};
  if (shouldRun_ && recordedSource_ && format.channelCount() > 0) openStream();
}

void PulseAudioEngine::removeTap(std::uint32_t bus) {
  if (bus != 0) return;
  PulseConnection::Lock lock(connection_);
  stream_.reset();
  assembler_.reset();
  tap_.reset();
}

int PulseAudioEngine::openStream() {
  stream_.reset();
  assembler_ = TapBlockAssembler::create(tap_->format, tap_->bufferSize);
  if (!assembler_) return PA_ERR_NOTSUPPORTED;
  const auto rate = static_cast<std::uint32_t>(std::lround(tap_->format.sampleRate()));
  // The server hands over about one tap block at a time: smaller pieces would only wake the client
  // thread more often to gather the same block.
  RecordRequest request{recordedSource_->name, rate, tap_->format.channelCount(), tap_->bufferSize};
  streamLossPosted_ = false;
  stream_ = std::make_unique<PulseRecordStream>(
      connection_, std::move(request),
      [this](const float* samples, std::uint32_t frames) {
        assembler_->append(samples, frames, [this](const PcmBuffer& block) {
          tap_->block(block, AudioTime{system_.hostTimeSeconds()});
        });
      },
      [this](int) {
        if (!shouldRun_ || streamLossPosted_) return;
        streamLossPosted_ = true;
        postConfigurationChange();
      });
  const int error = stream_->open();
  if (error != PA_OK || connection_.isOnLibraryThread()) return error;
  return stream_->awaitRecording();
}

void PulseAudioEngine::postConfigurationChange() {
  notifications_.post(kAudioEngineConfigurationChangeNotification,
                      static_cast<const AudioEngine*>(this));
}

void PulseAudioEngine::connectionReady() {
  if (shouldRun_ && !stream_) postConfigurationChange();
}

void PulseAudioEngine::connectionLost() {
  stream_.reset();
  if (shouldRun_) postConfigurationChange();
}

void PulseAudioEngine::defaultsChanged(const ServerDefaults& previous,
                                       const ServerDefaults& current) {
  if (shouldRun_ && previous.sourceName != current.sourceName) postConfigurationChange();
}

void PulseAudioEngine::deviceEvent(pa_subscription_event_type_t event, std::uint32_t index) {
  if (!shouldRun_) return;
  const bool recordedSourceRemoved =
      recordedSource_ && recordedSource_->index == index &&
      isSubscriptionEvent(event, PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_REMOVE);
  const bool sourceAppearedWhileMissing =
      !stream_ &&
      isSubscriptionEvent(event, PA_SUBSCRIPTION_EVENT_SOURCE, PA_SUBSCRIPTION_EVENT_NEW);
  if (recordedSourceRemoved && !streamLossPosted_) {
    streamLossPosted_ = true;
    postConfigurationChange();
  } else if (sourceAppearedWhileMissing) {
    postConfigurationChange();
  }
}

}  // namespace vellumor::platform::pulse
