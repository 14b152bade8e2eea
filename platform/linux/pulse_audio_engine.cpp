#include "platform/linux/pulse_audio_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/log_line.h"

namespace vellumor::platform::pulse {

namespace {

constexpr const char* kErrorDomain = "PulseAudio";
// The format to report when no server or no microphone can say one.
constexpr double kFallbackSampleRate = 48000.0;

// Why `source` is no microphone; empty when it is one.
std::string whyNoMicrophone(const std::optional<DeviceInfo>& source) {
  if (!source) return "the audio server offers no input source";
  if (source->isMonitor) {
    return "the default source \"" + source->name + "\" records an output, not a microphone";
  }
  return {};
}

// What a tap on `source` delivers: nothing when it is no microphone.
AudioFormat tapFormatOf(const std::optional<DeviceInfo>& source) {
  if (!whyNoMicrophone(source).empty()) return AudioFormat::standard(kFallbackSampleRate, 0);
  return AudioFormat::standard(source->rate, source->channels);
}

}  // namespace

PulseAudioEngineFactory::PulseAudioEngineFactory(PulseConnection& connection,
                                                 NotificationCenter& notifications,
                                                 ProcessServices& process, SystemInfo& system)
    : connection_(connection),
      notifications_(notifications),
      process_(process),
      system_(system),
      health_(process, "Microphone") {}

std::shared_ptr<AudioEngine> PulseAudioEngineFactory::makeEngine() {
  return std::make_shared<PulseAudioEngine>(connection_, notifications_, process_, system_,
                                            health_);
}

PulseAudioEngine::PulseAudioEngine(PulseConnection& connection, NotificationCenter& notifications,
                                   ProcessServices& process, SystemInfo& system,
                                   CaptureHealth& health)
    : connection_(connection),
      notifications_(notifications),
      process_(process),
      system_(system),
      health_(health),
      retry_(connection, [this] { retry(); }) {
  PulseConnection::Lock lock(connection_);
  connection_.addListener(this);
}

PulseAudioEngine::~PulseAudioEngine() {
  PulseConnection::Lock lock(connection_);
  connection_.removeListener(this);
  retry_.cancel();
  alive_.reset();
  stream_.reset();
}

std::optional<std::optional<DeviceInfo>> PulseAudioEngine::defaultSource() {
  if (!connection_.ensureReady()) return std::nullopt;
  const auto name = connection_.defaults().sourceName;
  return connection_.await<std::optional<DeviceInfo>>(
      [&](auto done) { querySource(connection_, name, std::move(done)); });
}

AudioFormat PulseAudioEngine::outputFormat(std::uint32_t bus) {
  PulseConnection::Lock lock(connection_);
  const auto answer = bus == 0 ? defaultSource() : std::nullopt;
  if (!answer) return AudioFormat::standard(kFallbackSampleRate, 0);  // no server to say
  if (const auto why = whyNoMicrophone(*answer); !why.empty()) {
    writeLogLine(process_, LogLevel::warning,
                 {"No microphone: ", why, "; recording the system audio alone"});
  }
  return tapFormatOf(*answer);
}

std::optional<Error> PulseAudioEngine::start() {
  PulseConnection::Lock lock(connection_);
  shouldRun_ = true;
  stream_.reset();
  if (!connection_.ensureReady()) {
    return Error{kErrorDomain, connection_.lastError(),
                 "Cannot reach the audio server: " + connection_.lastErrorText()};
  }
  const auto answer = defaultSource();
  if (!answer) return failedToRecord(connection_.defaults().sourceName, PA_ERR_TIMEOUT);
  // The default source changed after the tap was made for the previous one, and its notice came
  // while this engine was not running yet, so nobody was told: the recorder must build again.
  if (tap_ && tap_->format != tapFormatOf(*answer)) postConfigurationChange();
  // No microphone is an input with nothing to record, not a failure; one that appears later posts
  // a configuration change.
  if (!whyNoMicrophone(*answer).empty()) {
    recordedSource_.reset();
    return std::nullopt;
  }
  recordedSource_ = *answer;
  if (!tap_ || tap_->format.channelCount() == 0) return std::nullopt;
  if (const int error = openStream(); error != PA_OK) {
    return failedToRecord(recordedSource_->name, error);
  }
  return std::nullopt;
}

Error PulseAudioEngine::failedToRecord(const std::string& sourceName, int error) {
  stream_.reset();
  health_.lost(pa_strerror(error));
  retry_.arm();
  return Error{kErrorDomain, error,
               "Cannot record from the microphone \"" + sourceName + "\": " + pa_strerror(error)};
}

void PulseAudioEngine::stop() {
  PulseConnection::Lock lock(connection_);
  shouldRun_ = false;
  stream_.reset();
  retry_.cancel();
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
  const auto rate = static_cast<std::uint32_t>(std::lround(tap_->format.sampleRate()));
  // The tap's buffer size is a request: the microphone goes to it in the server's 20 ms
  // fragments, as the system audio does, so that its jitter buffer is as short. Gathering the
  // tap's 4096 frames would hold each sample up to 85 ms longer and make the blocks four times
  // larger than the ticks.
  const std::uint32_t fragmentFrames = std::max<std::uint32_t>(rate / kFragmentsPerSecond, 1);
  assembler_ = InputTapBlockAssembler::create(tap_->format, fragmentFrames);
  if (!assembler_) return PA_ERR_NOTSUPPORTED;
  RecordRequest request{recordedSource_->name, rate, tap_->format.channelCount(), fragmentFrames};
  streamLossPosted_ = false;
  stream_ = std::make_unique<PulseRecordStream>(
      connection_, std::move(request),
      RecordHandlers{[this](const float* samples, std::uint32_t frames) {
                       assembler_->append(samples, frames, [this](const PcmBuffer& block) {
                         // Taken when the tick needs it: when it arrived says little of when
                         // it was captured.
                         tap_->block(block, AudioTime{std::numeric_limits<double>::quiet_NaN()});
                       });
                     },
                     [this](int error) {
                       if (!shouldRun_ || streamLossPosted_) return;
                       health_.lost(pa_strerror(error));
                       streamLossPosted_ = true;
                       postConfigurationChange();
                     },
                     [this] { health_.recording(); },
                     {}});
  // The stream may be closed while it is awaited (the server died): the wait then reports it, and
  // nothing here touches the stream afterwards.
  PulseRecordStream& stream = *stream_;
  const int error = stream.open();
  if (error != PA_OK || connection_.isOnLibraryThread()) return error;
  return stream.awaitRecording();
}

void PulseAudioEngine::retry() {
  if (!shouldRun_ || stream_ || !tap_ || tap_->format.channelCount() == 0) return;
  // A server that is away posts a configuration change when it is back.
  if (!connection_.isReady()) return;
  querySource(connection_, connection_.defaults().sourceName,
              [this, alive = std::weak_ptr<bool>(alive_)](std::optional<DeviceInfo> source) {
                if (alive.lock()) openFrom(source);
              });
}

void PulseAudioEngine::openFrom(const std::optional<DeviceInfo>& source) {
  // Without a microphone there is nothing to retry: one that appears posts a configuration change.
  if (!shouldRun_ || stream_ || !whyNoMicrophone(source).empty()) return;
  recordedSource_ = source;
  if (const int error = openStream(); error != PA_OK) {
    stream_.reset();
    health_.lost(pa_strerror(error));
    retry_.arm();
  }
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
  if (!shouldRun_) return;
  health_.lost("the audio server went away");
  postConfigurationChange();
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
