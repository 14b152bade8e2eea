/*
 * Simulates screen capture: it lists displays and makes streams that deliver generated audio in
 * virtual time. A started stream books one scheduler event per buffer; each event renders its
 * buffer, posts it to the audio outputs' queues and books the next. Starting and stopping take
 * effect on the completion queue after the scenario's delays, not at the call. Every stream shares
 * a StreamRecord with the factory, which is how its calls and buffer counts can be read from
 * outside.
 */
#include "platform/sim/sim_screen_capture.h"

#include <optional>

#include "platform/audio/audio_format.h"
#include "platform/audio/pcm_buffer.h"
#include "platform/sim/device_clock.h"

namespace vellumor::sim {

namespace {

platform::AudioFormat bufferFormatOf(const ScreenCaptureBufferFormat& format) {
  return platform::AudioFormat(
      format.isFloat ? platform::SampleType::float32 : platform::SampleType::int16,
      format.sampleRate, format.channels, format.interleaved);
}

class SimCaptureStream final : public platform::CaptureStream,
                               public std::enable_shared_from_this<SimCaptureStream> {
 public:
  SimCaptureStream(Scheduler& scheduler, const ScreenCaptureScenario& scenario,
                   std::shared_ptr<platform::Queue> completionQueue,
                   std::shared_ptr<StreamRecord> record)
      : scheduler_(scheduler),
        scenario_(scenario),
        completionQueue_(std::move(completionQueue)),
        record_(std::move(record)) {}

  std::optional<platform::Error> addStreamOutput(
      std::weak_ptr<platform::StreamOutput> output, platform::StreamOutputType type,
      std::shared_ptr<platform::Queue> sampleHandlerQueue) override {
    // A refused output leaves no trace in the record and gets no buffers.
    if (scenario_.addStreamOutputError) return scenario_.addStreamOutputError;
    record_->outputTypes.push_back(type);
    // The record notes only the queue's address; outputs_ holds the reference that keeps the queue
    // alive.
    record_->outputQueues.push_back(sampleHandlerQueue.get());
    outputs_.push_back({std::move(output), type, std::move(sampleHandlerQueue)});
    return std::nullopt;
  }

  void startCapture(platform::CaptureCompletion completion) override {
    ++record_->startCalls;
    // The weak reference lets the stream be released while the start is pending; the completion is
    // called even then.
    completionQueue_->asyncAfter(scenario_.startDelay,
                                 [weak = weak_from_this(), error = scenario_.startError,
                                  completion = std::move(completion)] {
                                   // Capturing begins before the completion runs, so the caller is
                                   // told of success only once the stream is marked as capturing.
                                   // With a start error it does not begin at all.
                                   if (const auto self = weak.lock(); self && !error)
                                     self->beginCapturing();
                                   completion(error);
                                 });
  }

  void stopCapture(platform::CaptureCompletion completion) override {
    ++record_->stopCalls;
    completionQueue_->asyncAfter(
        scenario_.stopDelay,
        [weak = weak_from_this(), error = scenario_.stopError, completion = std::move(completion)] {
          // Unlike a failed start, a stop that reports an error still ends the capture.
          if (const auto self = weak.lock()) self->endCapturing();
          completion(error);
        });
  }

 private:
  struct Output {
    // Weak, so adding an output does not keep its receiver alive.
    std::weak_ptr<platform::StreamOutput> receiver;
    platform::StreamOutputType type;
    std::shared_ptr<platform::Queue> queue;
  };

  void beginCapturing() {
    // A second start must not begin a second chain of buffer events beside the first.
    if (record_->capturing) return;
    record_->capturing = true;
    ++generation_;
    // Without a usable period the stream counts as capturing but delivers nothing.
    if (scenario_.framesPerBuffer == 0 ||
        !BlockCadence::isUsableRate(scenario_.bufferFormat.sampleRate))
      return;
    // Made anew at each start, so buffer 0 is timed from this start and not from an earlier one.
    cadence_.emplace(scenario_.bufferFormat.sampleRate, scenario_.framesPerBuffer, scheduler_.now(),
                     scenario_.timing);
    scheduleBuffer(0, generation_);
  }

  void endCapturing() {
    record_->capturing = false;
    // The event already booked cannot be withdrawn here; the changed number makes it return
    // without delivering or booking another.
    ++generation_;
  }

  void scheduleBuffer(std::uint64_t index, std::uint64_t generation) {
    // Only one event per chain is pending at a time. Its time comes from the buffer's index, and
    // the weak reference lets a released stream end its own chain.
    scheduler_.at(cadence_->deliveryTimeOf(index), [weak = weak_from_this(), index, generation] {
      const auto self = weak.lock();
      if (!self || self->generation_ != generation) return;
      self->deliver(index);
      self->scheduleBuffer(index + 1, generation);
    });
  }

  // Renders one mono signal and copies it to every channel, then copies the PCM planes into a
  // buffer that owns its bytes. The signal position comes from the index, so a buffer's content
  // does not depend on which ones were delivered before. Returns null if no PCM buffer can be made
  // for the format.
  std::shared_ptr<const platform::SampleBuffer> makeSampleBuffer(std::uint64_t index) const {
    const platform::AudioFormat format = bufferFormatOf(scenario_.bufferFormat);
    auto pcm = platform::PcmBuffer::create(format, cadence_->frames());
    if (!pcm) return nullptr;
    std::vector<float> mono(cadence_->frames());
    renderSignal(scenario_.signal, cadence_->sampleRate(), cadence_->firstSampleOf(index), mono);
    fillEveryChannel(*pcm, mono);
    std::vector<std::vector<std::byte>> planes;
    // Stereo that is not interleaved gives two planes of one channel each; interleaved stereo
    // gives one plane of two channels, hence the channel count passed below.
    for (const auto& plane : pcm->audioBufferList().buffers) {
      const auto* bytes = static_cast<const std::byte*>(plane.data);
      planes.emplace_back(bytes, bytes + plane.dataByteSize);
    }
    return std::make_shared<const platform::SampleBuffer>(
        platform::SampleBuffer::FormatDescription{format.streamDescription()},
        std::int64_t(cadence_->frames()), std::move(planes),
        format.isInterleaved() ? format.channelCount() : 1u, scenario_.bufferListError);
  }

  void deliver(std::uint64_t index) {
    const auto buffer = makeSampleBuffer(index);
    // A buffer that could not be made is not counted, but the chain goes on with the next index.
    if (!buffer) return;
    // Counted once per buffer, however many outputs receive it, even if none does.
    ++record_->buffersDelivered;
    for (const auto& output : outputs_) {
      if (output.type != platform::StreamOutputType::audio) continue;
      // The strong reference goes into the queued task, so the receiver lives until it has been
      // handed the buffer. All outputs share the same buffer.
      const auto receiver = output.receiver.lock();
      if (!receiver) continue;
      // The stream stays alive until its queued buffers have been handed over.
      output.queue->async([receiver, stream = shared_from_this(), buffer] {
        receiver->didOutputSampleBuffer(*stream, *buffer, platform::StreamOutputType::audio);
      });
    }
  }

  Scheduler& scheduler_;
  const ScreenCaptureScenario& scenario_;
  std::shared_ptr<platform::Queue> completionQueue_;
  std::shared_ptr<StreamRecord> record_;
  std::vector<Output> outputs_;
  std::uint64_t generation_ = 0;
  std::optional<BlockCadence> cadence_;
};

}  // namespace

SimScreenCapture::SimScreenCapture(Scheduler& scheduler, const ScreenCaptureScenario& scenario,
                                   std::shared_ptr<platform::Queue> completionQueue)
    : scheduler_(scheduler), scenario_(scenario), completionQueue_(std::move(completionQueue)) {}

// Both window options are ignored. Displays are numbered from 1, so a count of 2 gives 1 and 2,
// and a count of 0 gives an empty list. With a content error the completion gets no content at
// all, which differs from an empty list.
void SimScreenCapture::getShareableContent(bool, bool,
                                           platform::ShareableContentCompletion completion) {
  ++contentQueries_;
  std::optional<platform::ShareableContent> content;
  if (!scenario_.contentError) {
    content.emplace();
    for (std::uint32_t display = 1; display <= scenario_.displayCount; ++display) {
      content->displays.push_back({display});
    }
  }
  completionQueue_->asyncAfter(scenario_.contentDelay,
                               [completion = std::move(completion), content = std::move(content),
                                error = scenario_.contentError] { completion(content, error); });
}

std::shared_ptr<platform::CaptureStream> SimScreenCapture::makeStream(
    const platform::ContentFilter& filter, const platform::StreamConfiguration& configuration) {
  auto record = std::make_shared<StreamRecord>();
  record->filter = filter;
  record->configuration = configuration;
  // Shared with the stream, so the record follows its later calls and remains readable after the
  // stream is gone.
  records_.push_back(record);
  return std::make_shared<SimCaptureStream>(scheduler_, scenario_, completionQueue_,
                                            std::move(record));
}

std::vector<StreamRecord> SimScreenCapture::streams() const {
  std::vector<StreamRecord> copies;
  // Copies, so what the caller holds does not change as the simulation goes on.
  for (const auto& record : records_) copies.push_back(*record);
  return copies;
}

}  // namespace vellumor::sim
