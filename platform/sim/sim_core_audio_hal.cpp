/*
 * Simulates the audio calls for process taps and aggregate devices, and feeds running IO
 * procedures with rendered sound. Each overridden call has the same shape: enter() logs it and may
 * return an injected status, the checks and the change follow, and finish() settles the logged
 * status and refreshes the registry. deviceStart() and changeTapFormat() go through startCycles()
 * to a chain of scheduler events, each delivering one cycle and scheduling the next. A chain ends
 * when its procedure is gone or has a newer generation. The events hold a plain pointer to this
 * object, which must outlive them.
 */
#include "platform/sim/sim_core_audio_hal.h"

#include <cstring>

#include "platform/audio/audio_format.h"
#include "platform/audio/pcm_buffer.h"

namespace vellumor::sim {

namespace {

// Only the selector counts; scope and element are not compared.
bool isTapFormatAddress(const platform::AudioObjectPropertyAddress& address) {
  return address.selector == platform::kAudioTapPropertyFormat;
}

std::uint64_t nanosecondsOf(platform::Duration time) { return std::uint64_t(time.count()); }

}  // namespace

SimCoreAudioHal::SimCoreAudioHal(Scheduler& scheduler, const CoreAudioScenario& scenario)
    : scheduler_(scheduler), scenario_(scenario), tapFormat_(scenario.tapFormat) {}

// A non-zero result makes the caller return at once, before it changes anything. Occurrences count
// from 1 for each call name, 0 matches every one, and the last match in the list wins. With status
// -1 for occurrence 0 followed by status 0 for occurrence 2, the first call fails, the second goes
// through and the third fails again.
platform::OSStatus SimCoreAudioHal::enter(const std::string& call, platform::AudioObjectID object) {
  const int count = ++callCounts_[call];
  platform::OSStatus status = 0;
  for (const auto& injected : scenario_.injectedStatuses) {
    if (injected.call == call && (injected.occurrence == 0 || injected.occurrence == count)) {
      status = injected.status;
    }
  }
  registry_.calls.push_back({call, object, status});
  return status;
}

platform::OSStatus SimCoreAudioHal::finish(platform::OSStatus status) {
  // Settles the newest log entry, so no other call may be logged between a method's enter() and
  // its finish().
  registry_.calls.back().status = status;
  syncRegistry();
  return status;
}

platform::OSStatus SimCoreAudioHal::createProcessTap(const platform::TapDescription& description,
                                                     platform::AudioObjectID& outTapID) {
  if (const auto status = enter("createProcessTap", platform::kAudioObjectUnknown)) return status;
  // Taps and devices draw on one counter, so an ID never names both: a tap made first gets 100 and
  // a device made next gets 101. getPropertyData() relies on this to tell them apart.
  outTapID = nextObjectID_++;
  registry_.taps.emplace(outTapID, description);
  // enter() logged the call before the ID existed; the entry gets it now.
  registry_.calls.back().object = outTapID;
  return finish(0);
}

platform::OSStatus SimCoreAudioHal::destroyProcessTap(platform::AudioObjectID tapID) {
  if (const auto status = enter("destroyProcessTap", tapID)) return status;
  if (registry_.taps.erase(tapID) == 0) return finish(platform::kAudioHardwareBadObjectError);
  return finish(0);
}

platform::OSStatus SimCoreAudioHal::createAggregateDevice(
    const platform::PropertyDictionary& description, platform::AudioObjectID& outDeviceID) {
  if (const auto status = enter("createAggregateDevice", platform::kAudioObjectUnknown)) {
    return status;
  }
  outDeviceID = nextObjectID_++;
  registry_.devices.emplace(outDeviceID, description);
  registry_.calls.back().object = outDeviceID;
  return finish(0);
}

platform::OSStatus SimCoreAudioHal::destroyAggregateDevice(platform::AudioObjectID deviceID) {
  if (const auto status = enter("destroyAggregateDevice", deviceID)) return status;
  if (registry_.devices.erase(deviceID) == 0) {
    return finish(platform::kAudioHardwareBadObjectError);
  }
  // The device takes its IO procedures with it.
  std::erase_if(procs_, [deviceID](const auto& entry) { return entry.second.device == deviceID; });
  // Events still scheduled for those procedures no longer find them in procs_ and lapse.
  return finish(0);
}

platform::OSStatus SimCoreAudioHal::getPropertyData(
    platform::AudioObjectID objectID, const platform::AudioObjectPropertyAddress& address,
    std::uint32_t& ioDataSize, void* data) {
  if (const auto status = enter("getPropertyData", objectID)) return status;
  if (!registry_.taps.contains(objectID)) {
    // A device is a valid object with no property to read here, while an ID that names neither
    // kind is a bad object.
    return finish(registry_.devices.contains(objectID)
                      ? platform::kAudioHardwareUnknownPropertyError
                      : platform::kAudioHardwareBadObjectError);
  }
  if (!isTapFormatAddress(address)) return finish(platform::kAudioHardwareUnknownPropertyError);
  // The size is the buffer's capacity on the way in and the bytes written on the way out. A larger
  // buffer is accepted; a failed call leaves both size and data untouched.
  if (data == nullptr || ioDataSize < sizeof(platform::AudioStreamBasicDescription)) {
    return finish(platform::kAudioHardwareBadPropertySizeError);
  }
  std::memcpy(data, &tapFormat_, sizeof(tapFormat_));
  ioDataSize = sizeof(tapFormat_);
  return finish(0);
}

platform::OSStatus SimCoreAudioHal::addPropertyListenerBlock(
    platform::AudioObjectID objectID, const platform::AudioObjectPropertyAddress& address,
    std::shared_ptr<platform::Queue> queue,
    std::shared_ptr<const platform::AudioObjectPropertyListenerBlock> listener) {
  if (const auto status = enter("addPropertyListenerBlock", objectID)) return status;
  if (!registry_.taps.contains(objectID) && !registry_.devices.contains(objectID)) {
    return finish(platform::kAudioHardwareBadObjectError);
  }
  if (!queue || !listener) return finish(platform::kAudioHardwareIllegalOperationError);
  listeners_.push_back({objectID, address, std::move(queue), std::move(listener)});
  return finish(0);
}

platform::OSStatus SimCoreAudioHal::removePropertyListenerBlock(
    platform::AudioObjectID objectID, const platform::AudioObjectPropertyAddress& address,
    std::shared_ptr<platform::Queue> queue,
    std::shared_ptr<const platform::AudioObjectPropertyListenerBlock> listener) {
  if (const auto status = enter("removePropertyListenerBlock", objectID)) return status;
  // Queue and block are compared by pointer, so the caller must pass the same objects it
  // registered. A listener added twice goes with one removal. The object itself is not looked up,
  // so a listener can still be removed after its tap is destroyed.
  const auto removed = std::erase_if(listeners_, [&](const Listener& candidate) {
    return candidate.object == objectID && candidate.address == address &&
           candidate.queue == queue && candidate.block == listener;
  });
  return finish(removed == 0 ? platform::kAudioHardwareIllegalOperationError : 0);
}

platform::OSStatus SimCoreAudioHal::createIOProcIDWithBlock(
    platform::AudioDeviceIOProcID& outProcID, platform::AudioObjectID deviceID,
    std::shared_ptr<platform::Queue> queue, platform::AudioDeviceIOBlock block) {
  if (const auto status = enter("createIOProcIDWithBlock", deviceID)) return status;
  if (!registry_.devices.contains(deviceID)) return finish(platform::kAudioHardwareBadObjectError);
  if (!queue || !block) return finish(platform::kAudioHardwareIllegalOperationError);
  // IDs are not reused, so an event left over from a destroyed procedure cannot reach a newer one.
  outProcID = nextProcID_++;
  procs_.emplace(outProcID,
                 IOProc{deviceID, std::move(queue), std::move(block), false, 0, std::nullopt});
  return finish(0);
}

platform::OSStatus SimCoreAudioHal::destroyIOProcID(platform::AudioObjectID deviceID,
                                                    platform::AudioDeviceIOProcID procID) {
  if (const auto status = enter("destroyIOProcID", deviceID)) return status;
  const auto proc = procs_.find(procID);
  if (proc == procs_.end() || proc->second.device != deviceID) {
    return finish(platform::kAudioHardwareBadObjectError);
  }
  procs_.erase(proc);
  return finish(0);
}

platform::OSStatus SimCoreAudioHal::deviceStart(platform::AudioObjectID deviceID,
                                                platform::AudioDeviceIOProcID procID) {
  if (const auto status = enter("deviceStart", deviceID)) return status;
  if (const auto status = procStatus(deviceID, procID)) return finish(status);
  if (IOProc& proc = procs_.at(procID); !proc.running) {
    // Stays set even if startCycles() schedules nothing, for want of a live tap or a usable rate;
    // a later changeTapFormat() then tries again.
    proc.running = true;
    startCycles(procID);
  }
  return finish(0);
}

platform::OSStatus SimCoreAudioHal::deviceStop(platform::AudioObjectID deviceID,
                                               platform::AudioDeviceIOProcID procID) {
  if (const auto status = enter("deviceStop", deviceID)) return status;
  if (const auto status = procStatus(deviceID, procID)) return finish(status);
  IOProc& proc = procs_.at(procID);
  proc.running = false;
  ++proc.generation;
  return finish(0);
}

void SimCoreAudioHal::changeTapFormat(const platform::AudioStreamBasicDescription& format) {
  tapFormat_ = format;
  for (const auto& listener : listeners_) {
    if (!registry_.taps.contains(listener.object) || !isTapFormatAddress(listener.address)) {
      continue;
    }
    // The task owns its copies of the block and address, so it still works if the listener is
    // removed before the queue gets to it. The address pointer is valid only during the call.
    listener.queue->async(
        [block = listener.block, address = listener.address] { (*block)(1, &address); });
  }
  for (auto& [procID, proc] : procs_) {
    if (proc.running) startCycles(procID);
  }
}

platform::OSStatus SimCoreAudioHal::procStatus(platform::AudioObjectID deviceID,
                                               platform::AudioDeviceIOProcID procID) const {
  if (!registry_.devices.contains(deviceID)) return platform::kAudioHardwareBadObjectError;
  const auto proc = procs_.find(procID);
  if (proc == procs_.end() || proc->second.device != deviceID) {
    return platform::kAudioHardwareIllegalOperationError;
  }
  return 0;
}

// Follows the device's description to its tap list and compares each entry's UID with the uuid of
// every existing tap; one exact match is enough. A missing key or a value of another type counts
// as no tap, not as an error.
bool SimCoreAudioHal::deviceHasLiveTap(platform::AudioObjectID deviceID) const {
  const auto device = registry_.devices.find(deviceID);
  if (device == registry_.devices.end()) return false;
  const auto list = device->second.find(platform::kAudioAggregateDeviceTapListKey);
  if (list == device->second.end()) return false;
  const auto* subTaps = std::get_if<std::vector<platform::PropertyDictionary>>(&list->second.value);
  if (subTaps == nullptr) return false;
  for (const auto& subTap : *subTaps) {
    const auto uid = subTap.find(platform::kAudioSubTapUIDKey);
    if (uid == subTap.end()) continue;
    const auto* text = std::get_if<std::string>(&uid->second.value);
    for (const auto& [tapID, tap] : registry_.taps) {
      if (text != nullptr && tap.uuid == *text) return true;
    }
  }
  return false;
}

void SimCoreAudioHal::startCycles(platform::AudioDeviceIOProcID procID) {
  IOProc& proc = procs_.at(procID);
  // Comes before the checks, so the old chain ends even when no new one can start. Cycles then
  // count from 0 again.
  ++proc.generation;
  proc.cadence.reset();
  if (!deviceHasLiveTap(proc.device) || !BlockCadence::isUsableRate(tapFormat_.sampleRate) ||
      scenario_.framesPerCycle == 0) {
    return;
  }
  proc.cadence.emplace(tapFormat_.sampleRate, scenario_.framesPerCycle, scheduler_.now(),
                       scenario_.timing);
  scheduleCycle(procID, 0, proc.generation);
}

void SimCoreAudioHal::scheduleCycle(platform::AudioDeviceIOProcID procID, std::uint64_t cycle,
                                    std::uint64_t generation) {
  const auto due = procs_.at(procID).cadence->deliveryTimeOf(cycle);
  scheduler_.at(due, [this, procID, cycle, generation] {
    // Looked up by ID on each run, since the procedure may have been destroyed since the event was
    // scheduled. A matching generation also means that the cadence is the one this chain began
    // with.
    auto proc = procs_.find(procID);
    if (proc == procs_.end() || proc->second.generation != generation) return;
    deliverCycle(proc->second, cycle);
    // The block may have stopped or destroyed its own procedure.
    proc = procs_.find(procID);
    if (proc != procs_.end() && proc->second.generation == generation) {
      scheduleCycle(procID, cycle + 1, generation);
    }
  });
}

void SimCoreAudioHal::deliverCycle(IOProc& proc, std::uint64_t cycle) {
  const BlockCadence& cadence = *proc.cadence;
  const std::int64_t first = cadence.firstSampleOf(cycle);
  // The sample storage is declared outside the branches because the buffer list only points to it,
  // and it must last until the IO block returns.
  std::unique_ptr<platform::PcmBuffer> buffer;
  std::vector<std::byte> rawBytes;
  platform::AudioBufferList input;
  if (const auto format = platform::AudioFormat::fromStreamDescription(tapFormat_)) {
    buffer = platform::PcmBuffer::create(*format, cadence.frames());
    if (!buffer) return;
    std::vector<float> mono(cadence.frames());
    renderSignal(scenario_.signal, cadence.sampleRate(), first, mono);
    fillEveryChannel(*buffer, mono);
    input = buffer->audioBufferList();
  } else {
    // A format the audio objects cannot describe still arrives, as zeroed bytes.
    rawBytes.resize(std::size_t(cadence.frames()) * tapFormat_.bytesPerFrame);
    // All channels share this one buffer: 512 frames of 8 bytes give 4096 bytes. A format with 0
    // bytes per frame gives size 0 and a null pointer.
    input.buffers.push_back({tapFormat_.channelsPerFrame, std::uint32_t(rawBytes.size()),
                             rawBytes.empty() ? nullptr : rawBytes.data()});
  }
  const platform::AudioTimeStamp inputTime{double(first),
                                           nanosecondsOf(cadence.timeOfSample(first))};
  // The current time pairs the next cycle's first sample with the virtual clock, whereas the input
  // time above belongs to this cycle's first sample.
  const platform::AudioTimeStamp now{double(cadence.firstSampleOf(cycle + 1)),
                                     nanosecondsOf(scheduler_.now())};
  platform::AudioBufferList output;
  // Copied because the block may destroy its own procedure, which erases proc along with its
  // block, queue and cadence. Nothing after the sync may touch proc or cadence.
  const platform::AudioDeviceIOBlock block = proc.block;
  const std::shared_ptr<platform::Queue> queue = proc.queue;
  ++registry_.ioCyclesDelivered;
  queue->sync([&] { block(now, input, inputTime, output, now); });
}

void SimCoreAudioHal::syncRegistry() {
  // Both lists are rebuilt whole from the working state; taps and devices need no copying, as the
  // registry is their only home. The queue and block pointers do not own anything, so they serve
  // to identify objects, not to keep them alive.
  registry_.listeners.clear();
  for (const auto& listener : listeners_) {
    registry_.listeners.push_back(
        {listener.object, listener.address, listener.queue.get(), listener.block.get()});
  }
  registry_.ioProcs.clear();
  for (const auto& [procID, proc] : procs_) {
    registry_.ioProcs.push_back({proc.device, procID, proc.queue.get(), proc.running});
  }
}

}  // namespace vellumor::sim
