/*
 * Offers system audio capture through tap, aggregate device and IO proc calls, built on recording
 * the monitor of the server's default sink. Creating a tap adopts that sink as the output, a
 * device is then created over the tap, IO procs are added to it, and starting one opens the
 * device's record stream. Fragments arrive on the library's thread and are handed to the running
 * procs, in place or as a queued copy. All devices share one adopted output: when it changes,
 * streams are closed, format listeners are told and the streams of running devices are opened
 * again. Everything runs under the connection's lock, which is let go during waits, so what was
 * looked up before a wait must be looked up again after it.
 */
#include "platform/linux/pulse_core_audio_hal.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/audio/audio_format.h"
#include "platform/linux/hal_status.h"

namespace vellumor::platform::pulse {

namespace {

// Attempts are repeated only for PA_ERR_KILLED; any other error ends the start at once.
constexpr int kStartAttempts = 3;
// A tap is a stereo mixdown of what plays, whatever the sink's own layout.
constexpr std::uint32_t kTapChannels = 2;

// The uid of the first tap an aggregate device description lists, or none.
std::optional<std::string> firstTapUid(const PropertyDictionary& description) {
  // A missing key, a value of another type or an empty list all give none. Taps after the first
  // are ignored.
  const auto taps = description.find(kAudioAggregateDeviceTapListKey);
  if (taps == description.end()) return std::nullopt;
  const auto* list = std::get_if<std::vector<PropertyDictionary>>(&taps->second.value);
  if (!list || list->empty()) return std::nullopt;
  const auto uid = list->front().find(kAudioSubTapUIDKey);
  if (uid == list->front().end()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&uid->second.value);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

PulseCoreAudioHal::PulseCoreAudioHal(PulseConnection& connection, ProcessServices& process)
    : connection_(connection),
      health_(process, "System audio"),
      retry_(connection, [this] { reopenStreams(); }) {
  PulseConnection::Lock lock(connection_);
  connection_.addListener(this);
}

PulseCoreAudioHal::~PulseCoreAudioHal() {
  // Holding the lock keeps library callbacks out during teardown. Resetting alive_ makes answers
  // to sink and source questions still on their way do nothing, and clearing the devices closes
  // their streams last.
  PulseConnection::Lock lock(connection_);
  connection_.removeListener(this);
  retry_.cancel();
  alive_.reset();
  devices_.clear();
}

OSStatus PulseCoreAudioHal::failure() const {
  return statusFromPulseError(connection_.lastError());
}

OSStatus PulseCoreAudioHal::createProcessTap(const TapDescription& description,
                                             AudioObjectID& outTapID) {
  PulseConnection::Lock lock(connection_);
  if (!connection_.ensureReady()) return failure();
  const auto sinkName = connection_.defaults().sinkName;
  const auto sink = connection_.await<std::optional<DeviceInfo>>(
      [&](auto done) { querySink(connection_, sinkName, std::move(done)); });
  // Two levels of none: the outer one means the server did not answer, the inner one that it
  // answered without such a sink.
  if (!sink) return failure();
  if (!*sink) return kAudioHardwareBadDeviceError;  // nothing plays anywhere: no default sink
  adoptOutput(**sink);
  // Taps and devices draw from one counter, so an id is never in both maps and a call given the
  // wrong kind can be told from one given an unknown id.
  outTapID = nextObjectID_++;
  taps_.emplace(outTapID, description);
  return 0;
}

OSStatus PulseCoreAudioHal::destroyProcessTap(AudioObjectID tapID) {
  PulseConnection::Lock lock(connection_);
  if (taps_.erase(tapID) == 0) return kAudioHardwareBadObjectError;
  // Later format changes queue nothing for this id. A notification already queued holds its own
  // reference to the block and can still run.
  std::erase_if(listeners_, [&](const Listener& listener) { return listener.objectID == tapID; });
  return 0;
}

OSStatus PulseCoreAudioHal::createAggregateDevice(const PropertyDictionary& description,
                                                  AudioObjectID& outDeviceID) {
  PulseConnection::Lock lock(connection_);
  const auto uid = firstTapUid(description);
  if (!uid) return kAudioHardwareIllegalOperationError;  // a device here only wraps a tap
  const auto tap = std::find_if(taps_.begin(), taps_.end(), [&](const auto& entry) {
    // Case does not matter: a tap with uuid "AB-1" is found by the uid "ab-1".
    return strcasecmp(entry.second.uuid.c_str(), uid->c_str()) == 0;
  });
  if (tap == taps_.end()) return kAudioHardwareBadObjectError;
  outDeviceID = nextObjectID_++;
  // Indexing creates the device, with no procs yet; deviceStart() opens the stream.
  devices_[outDeviceID].tapID = tap->first;
  return 0;
}

OSStatus PulseCoreAudioHal::destroyAggregateDevice(AudioObjectID deviceID) {
  PulseConnection::Lock lock(connection_);
  // Erasing the device also destroys its stream and its procs, running or not.
  if (devices_.erase(deviceID) == 0) return kAudioHardwareBadObjectError;
  std::erase_if(listeners_,
                [&](const Listener& listener) { return listener.objectID == deviceID; });
  return 0;
}

OSStatus PulseCoreAudioHal::getPropertyData(AudioObjectID objectID,
                                            const AudioObjectPropertyAddress& address,
                                            std::uint32_t& ioDataSize, void* data) {
  PulseConnection::Lock lock(connection_);
  // A device id is known but has no properties here, so it gets a different error from an id that
  // was never handed out or is already destroyed.
  if (!taps_.contains(objectID)) {
    return devices_.contains(objectID) ? kAudioHardwareUnknownPropertyError
                                       : kAudioHardwareBadObjectError;
  }
  if (address.selector != kAudioTapPropertyFormat) return kAudioHardwareUnknownPropertyError;
  // On entry the size is the room the caller has; on success it becomes the number of bytes
  // written. On failure both size and data are left as they were.
  if (ioDataSize < sizeof(AudioStreamBasicDescription) || !data) {
    return kAudioHardwareBadPropertySizeError;
  }
  if (!output_) return kAudioHardwareBadDeviceError;
  // Rate and channel count are the ones openStream() asks for, so the reported format matches what
  // deliver() hands out. A sink with six channels at 48000 Hz is reported as two channels at 48000
  // Hz.
  const auto description =
      AudioFormat(SampleType::float32, output_->rate, kTapChannels, true).streamDescription();
  std::memcpy(data, &description, sizeof description);
  ioDataSize = sizeof description;
  return 0;
}

OSStatus PulseCoreAudioHal::addPropertyListenerBlock(
    AudioObjectID objectID, const AudioObjectPropertyAddress& address, std::shared_ptr<Queue> queue,
    std::shared_ptr<const AudioObjectPropertyListenerBlock> listener) {
  PulseConnection::Lock lock(connection_);
  if (!taps_.contains(objectID) && !devices_.contains(objectID)) {
    return kAudioHardwareBadObjectError;
  }
  if (!queue || !listener) return kAudioHardwareIllegalOperationError;
  // Duplicates are not merged: a listener added twice is called twice and has to be removed twice.
  listeners_.push_back(Listener{objectID, address, std::move(queue), std::move(listener)});
  return 0;
}

OSStatus PulseCoreAudioHal::removePropertyListenerBlock(
    AudioObjectID objectID, const AudioObjectPropertyAddress& address, std::shared_ptr<Queue> queue,
    std::shared_ptr<const AudioObjectPropertyListenerBlock> listener) {
  PulseConnection::Lock lock(connection_);
  const auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& entry) {
    // Queue and block are compared by pointer, so removal needs the very objects that were added,
    // not equal copies.
    return entry.objectID == objectID && entry.address == address && entry.queue == queue &&
           entry.block == listener;
  });
  if (found == listeners_.end()) return kAudioHardwareIllegalOperationError;
  listeners_.erase(found);
  return 0;
}

OSStatus PulseCoreAudioHal::createIOProcIDWithBlock(AudioDeviceIOProcID& outProcID,
                                                    AudioObjectID deviceID,
                                                    std::shared_ptr<Queue> queue,
                                                    AudioDeviceIOBlock block) {
  PulseConnection::Lock lock(connection_);
  const auto device = devices_.find(deviceID);
  if (device == devices_.end()) return kAudioHardwareBadObjectError;
  if (!queue || !block) return kAudioHardwareIllegalOperationError;
  outProcID = nextProcID_++;
  // The block is held by shared pointer so that deliveries already queued keep it alive after the
  // proc is destroyed.
  device->second.procs.emplace(
      outProcID,
      IOProc{std::move(queue), std::make_shared<const AudioDeviceIOBlock>(std::move(block))});
  return 0;
}

OSStatus PulseCoreAudioHal::destroyIOProcID(AudioObjectID deviceID, AudioDeviceIOProcID procID) {
  PulseConnection::Lock lock(connection_);
  const auto device = devices_.find(deviceID);
  if (device == devices_.end() || device->second.procs.erase(procID) == 0) {
    return kAudioHardwareBadObjectError;
  }
  // The procs of a device share one stream, which is closed once none of them is running.
  if (!isRunning(device->second)) device->second.stream.reset();
  return 0;
}

// The pointer holds only while the proc exists. Callers that wait must call this again afterwards,
// because another call may have destroyed the proc or its device.
PulseCoreAudioHal::IOProc* PulseCoreAudioHal::findProc(AudioObjectID deviceID,
                                                       AudioDeviceIOProcID procID) {
  const auto device = devices_.find(deviceID);
  if (device == devices_.end()) return nullptr;
  const auto proc = device->second.procs.find(procID);
  return proc == device->second.procs.end() ? nullptr : &proc->second;
}

OSStatus PulseCoreAudioHal::deviceStart(AudioObjectID deviceID, AudioDeviceIOProcID procID) {
  PulseConnection::Lock lock(connection_);
  if (!devices_.contains(deviceID)) return kAudioHardwareBadObjectError;
  if (!findProc(deviceID, procID)) return kAudioHardwareIllegalOperationError;
  Device& device = devices_.at(deviceID);
  // With a healthy stream already open for another proc, starting this one only sets its flag.
  if (!device.stream || device.streamFailed) {
    if (!connection_.ensureReady()) return failure();
    if (!output_) return kAudioHardwareBadDeviceError;
    // An output that moves while the stream is set up closes it: the next attempt records the new
    // one. The wait lets other calls in, so the device is looked up again each time.
    int error = PA_ERR_KILLED;
    for (int attempt = 0; attempt < kStartAttempts && error == PA_ERR_KILLED; ++attempt) {
      if (!devices_.contains(deviceID) || !connection_.isReady() || !output_) break;
      error = openStream(deviceID);
    }
    if (error != PA_OK) {
      // The device may have been destroyed during the wait, so it is looked up rather than reached
      // through the earlier reference.
      if (const auto found = devices_.find(deviceID); found != devices_.end()) {
        found->second.stream.reset();
      }
      return statusFromPulseError(error);
    }
  }
  IOProc* proc = findProc(deviceID, procID);
  if (!proc) return kAudioHardwareBadObjectError;
  // Set only once the stream records. Until then reopenStreams() passes over a device with no
  // other running proc, which leaves opening its stream to the loop above.
  proc->running = true;
  return 0;
}

OSStatus PulseCoreAudioHal::deviceStop(AudioObjectID deviceID, AudioDeviceIOProcID procID) {
  PulseConnection::Lock lock(connection_);
  if (!devices_.contains(deviceID)) return kAudioHardwareBadObjectError;
  IOProc* proc = findProc(deviceID, procID);
  if (!proc) return kAudioHardwareIllegalOperationError;
  proc->running = false;
  Device& device = devices_.at(deviceID);
  if (!isRunning(device)) device.stream.reset();
  return 0;
}

bool PulseCoreAudioHal::isRunning(const Device& device) const {
  return std::any_of(device.procs.begin(), device.procs.end(),
                     [](const auto& entry) { return entry.second.running; });
}

int PulseCoreAudioHal::openStream(AudioObjectID deviceID) {
  Device& device = devices_.at(deviceID);
  // The fragment is the rate divided by kFragmentsPerSecond, in frames. A rate below that constant
  // would divide to 0, so at least one frame is asked for.
  RecordRequest request{output_->monitorSourceName, output_->rate, kTapChannels,
                        std::max<std::uint32_t>(output_->rate / kFragmentsPerSecond, 1), true};
  // Cleared before the new stream exists, so that a failure reported by its own handlers is not
  // wiped out.
  device.streamFailed = false;
  device.stream = std::make_unique<PulseRecordStream>(
      connection_, std::move(request),
      RecordHandlers{
          [this, deviceID](const float* samples, std::uint32_t frames) {
            deliver(deviceID, samples, frames);
          },
          [this, deviceID](int error) {
            // A stream cannot be replaced from its own callback: mark it and retry.
            const auto failed = devices_.find(deviceID);
            if (failed == devices_.end()) return;
            // The flag makes both deviceStart() and reopenStreams() treat the stream as absent and
            // replace it.
            failed->second.streamFailed = true;
            health_.lost(pa_strerror(error));
            retry_.arm();
          },
          [this] { health_.recording(); },
          [this, deviceID](const std::string& source) { takeBackMove(deviceID, source); }});
  // The stream may be closed while it is awaited (the server died, the output moved): the wait
  // then reports it, and nothing here touches the stream afterwards.
  PulseRecordStream& stream = *device.stream;
  const int error = stream.open();
  // On the library's thread a wait would block the very thread that brings the answer. There PA_OK
  // means only that opening has begun, and the handlers report the rest.
  if (error != PA_OK || connection_.isOnLibraryThread()) return error;
  return stream.awaitRecording();
}

void PulseCoreAudioHal::takeBackMove(AudioObjectID deviceID, const std::string& source) {
  // A server may move the capture along with its default source: PulseAudio does so for streams on
  // the default source, which is an output's monitor while no microphone is offered, so the
  // output's capture would follow a microphone plugged in later and record it as system audio. A
  // move onto another output's monitor is the server following a new default output, and is kept.
  querySource(
      connection_, source,
      [this, deviceID, alive = std::weak_ptr<bool>(alive_)](std::optional<DeviceInfo> moved) {
        // An empty answer is handled like a microphone: the capture is taken back to the output's
        // monitor.
        if (!alive.lock() || (moved && moved->isMonitor)) return;
        const auto found = devices_.find(deviceID);
        if (found == devices_.end() || !found->second.stream) return;
        // reopenStreams() skips streams in good order, so this one is marked failed to have it
        // replaced.
        found->second.streamFailed = true;
        reopenStreams();
      });
}

void PulseCoreAudioHal::reopenStreams() {
  // Nothing is armed here: the connection becoming ready, or a sink appearing, leads back to this
  // method.
  if (!connection_.isReady() || !output_) return;
  for (auto& [deviceID, device] : devices_) {
    // Idle devices and healthy streams are left alone, so this can be called after any event
    // without interrupting a good capture.
    if (!isRunning(device) || (device.stream && !device.streamFailed)) continue;
    if (const int error = openStream(deviceID); error != PA_OK) {
      device.stream.reset();
      health_.lost(pa_strerror(error));
      retry_.arm();
    }
  }
}

void PulseCoreAudioHal::deliver(AudioObjectID deviceID, const float* samples,
                                std::uint32_t frames) {
  const auto found = devices_.find(deviceID);
  // The device can have been destroyed, and an empty fragment would move no time forward.
  if (found == devices_.end() || frames == 0) return;
  Device& device = found->second;
  const std::uint32_t channels = device.stream->request().channels;
  // Samples, not frames: 480 frames of 2 channels are 960 floats, or 3840 bytes.
  const std::size_t count = std::size_t{frames} * channels;
  // The client thread takes the server's fragments when the tick needs them, so when one arrives
  // says little of when it was captured: its host time is left unknown.
  const AudioTimeStamp time{device.sampleTime, 0};
  // The count belongs to the device, not the stream, so it runs on when a stream is replaced. A
  // fragment of 480 frames at 960 is followed by one at 1440.
  device.sampleTime += frames;
  // The blocks only read their input; the library's fragment stays valid until this returns.
  device.input.buffers.front() = AudioBuffer{
      channels, static_cast<std::uint32_t>(count * sizeof(float)), const_cast<float*>(samples)};
  // One copy shared by the IO blocks that could not run in place; made for the first of them.
  std::shared_ptr<std::vector<float>> data;
  for (const auto& [procID, proc] : device.procs) {
    // Null samples stand for a gap and are delivered as zeros to keep the timeline whole. Those
    // zeros exist only in the copy, so a gap never runs in place.
    if (!proc.running || (samples && runInPlace(proc, device.input, time))) continue;
    if (!data) {
      data = samples ? std::make_shared<std::vector<float>>(samples, samples + count)
                     : std::make_shared<std::vector<float>>(count, 0.0f);
    }
    // The task builds its own buffer lists over the shared copy, since device.input is overwritten
    // by the next fragment and the library's samples are gone by then. The copy lives until the
    // last task holding it is done.
    proc.queue->async([block = proc.block, data, channels, time] {
      AudioBufferList input;
      input.buffers.push_back(AudioBuffer{
          channels, static_cast<std::uint32_t>(data->size() * sizeof(float)), data->data()});
      AudioBufferList output;
      (*block)(time, input, time, output, time);
    });
  }
}

bool PulseCoreAudioHal::runInPlace(const IOProc& proc, const AudioBufferList& input,
                                   const AudioTimeStamp& time) {
  // Holds references into deliver()'s frame and the library's fragment, so the block must have
  // finished when this returns. A false result tells deliver() to queue a copy instead.
  struct Call {
    const AudioDeviceIOBlock& block;
    const AudioBufferList& input;
    const AudioTimeStamp& time;
    void operator()() const {
      AudioBufferList output;
      block(time, input, time, output, time);
    }
  } call{*proc.block, input, time};
  // One pointer: the item fits inside the task, so handing it over allocates nothing.
  return proc.queue->runHereIfIdle([&call] { call(); });
}

void PulseCoreAudioHal::notifyFormatListeners() {
  for (const auto& listener : listeners_) {
    // The tap's id is not compared, because all taps take their format from the one adopted
    // output.
    if (listener.address.selector != kAudioTapPropertyFormat) continue;
    listener.queue->async(
        [block = listener.block, address = listener.address] { (*block)(1, &address); });
  }
}

void PulseCoreAudioHal::adoptOutput(const DeviceInfo& output) {
  // A sink event that changes nothing held in DeviceInfo ends here, without a break in the
  // capture.
  if (output_ == output) return;
  // Stored before anyone is told, so a listener that reads the format gets the new one. On a move
  // from 44100 to 48000 Hz, the old stream closes, the format reads 48000, and the new stream
  // opens at 48000.
  output_ = output;
  // Old-format audio must not follow the listeners' refresh: close the streams first.
  for (auto& [deviceID, device] : devices_) device.stream.reset();
  notifyFormatListeners();
  reopenStreams();
}

void PulseCoreAudioHal::followDefaultOutput() {
  querySink(connection_, connection_.defaults().sinkName,
            [this, alive = std::weak_ptr<bool>(alive_)](std::optional<DeviceInfo> sink) {
              if (!alive.lock()) return;
              if (sink) adoptOutput(*sink);
              // Needed even when the output is the same as before: after a lost connection the
              // streams are closed, but adoptOutput() returns early for an equal output. Without a
              // sink in the answer, the last known output stays.
              reopenStreams();
            });
}

void PulseCoreAudioHal::connectionReady() { followDefaultOutput(); }

void PulseCoreAudioHal::connectionLost() {
  bool wasRecording = false;
  for (auto& [deviceID, device] : devices_) {
    // Only the streams go; the procs keep their running flags, which is how reopenStreams() later
    // knows what to bring back. The loss is reported once, however many devices were recording.
    wasRecording = wasRecording || isRunning(device);
    device.stream.reset();
  }
  // Back with the server: the connection tells when, and the streams reopen then.
  if (wasRecording) health_.lost("the audio server went away");
}

void PulseCoreAudioHal::defaultsChanged(const ServerDefaults& previous,
                                        const ServerDefaults& current) {
  // A change of the default source alone does not concern the output's capture.
  if (previous.sinkName != current.sinkName) followDefaultOutput();
}

void PulseCoreAudioHal::deviceEvent(pa_subscription_event_type_t event, std::uint32_t index) {
  // Indexes are counted per kind of device, so the kind is checked too: with the output at sink 3,
  // a change of source 3 or of sink 5 is ignored.
  const bool outputChanged =
      output_ && output_->index == index &&
      isSubscriptionEvent(event, PA_SUBSCRIPTION_EVENT_SINK, PA_SUBSCRIPTION_EVENT_CHANGE);
  // A new sink matters only while no output is known; otherwise it takes a change of default to
  // move the capture.
  const bool sinkAppeared =
      !output_ && isSubscriptionEvent(event, PA_SUBSCRIPTION_EVENT_SINK, PA_SUBSCRIPTION_EVENT_NEW);
  if (outputChanged || sinkAppeared) followDefaultOutput();
}

}  // namespace vellumor::platform::pulse
