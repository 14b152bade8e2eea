#include "platform/linux/pulse_record_stream.h"

#include <cstring>

namespace vellumor::platform::pulse {

PulseRecordStream::PulseRecordStream(PulseConnection& connection, RecordRequest request,
                                     FramesHandler onFrames, FailureHandler onFailure)
    : connection_(connection),
      request_(std::move(request)),
      onFrames_(std::move(onFrames)),
      onFailure_(std::move(onFailure)) {}

PulseRecordStream::~PulseRecordStream() {
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

int PulseRecordStream::open() {
  if (!connection_.isReady()) return connection_.lastError();
  const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, request_.rate,
                                    static_cast<std::uint8_t>(request_.channels)};
  if (!pa_sample_spec_valid(&sampleFormat)) return error_ = PA_ERR_INVALID;
  stream_ = pa_stream_new(connection_.context(), "Vellumor Audio Capture", &sampleFormat, nullptr);
  if (!stream_) return error_ = connection_.lastError();
  pa_stream_set_state_callback(stream_, onState, this);
  pa_stream_set_read_callback(stream_, onReadable, this);

  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize =
      request_.framesPerFragment * static_cast<std::uint32_t>(pa_frame_size(&sampleFormat));
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(stream_, request_.sourceName.c_str(), &attributes, flags) < 0) {
    return error_ = connection_.lastError();
  }
  return PA_OK;
}

int PulseRecordStream::awaitRecording() {
  const bool settled = connection_.waitUntil([this] {
    return !stream_ || error_ != PA_OK || pa_stream_get_state(stream_) != PA_STREAM_CREATING ||
           !connection_.isReady();
  });
  if (!settled) return PA_ERR_TIMEOUT;
  if (error_ != PA_OK) return error_;
  if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return connection_.lastError();
  return PA_OK;
}

void PulseRecordStream::onState(pa_stream* stream, void* userdata) {
  auto* self = static_cast<PulseRecordStream*>(userdata);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      if (auto* operation = pa_stream_cork(stream, 0, nullptr, nullptr)) {
        pa_operation_unref(operation);
      }
      break;
    case PA_STREAM_FAILED:
      self->error_ = pa_context_errno(pa_stream_get_context(stream));
      if (self->error_ == PA_OK) self->error_ = PA_ERR_KILLED;
      if (self->onFailure_) self->onFailure_(self->error_);
      break;
    default:
      break;
  }
  self->connection_.signal();
}

void PulseRecordStream::onReadable(pa_stream* stream, std::size_t, void* userdata) {
  auto* self = static_cast<PulseRecordStream*>(userdata);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    self->deliver(data, bytes);  // data is null for a hole
    pa_stream_drop(stream);
  }
}

void PulseRecordStream::deliver(const void* data, std::size_t bytes) {
  const std::size_t frameBytes = request_.channels * sizeof(float);
  if (!data) {
    onFrames_(nullptr, static_cast<std::uint32_t>(bytes / frameBytes));
    return;
  }
  if (partialFrame_.empty() && bytes % frameBytes == 0) {
    onFrames_(static_cast<const float*>(data), static_cast<std::uint32_t>(bytes / frameBytes));
    return;
  }
  const auto* begin = static_cast<const std::byte*>(data);
  partialFrame_.insert(partialFrame_.end(), begin, begin + bytes);
  const std::size_t whole = partialFrame_.size() - partialFrame_.size() % frameBytes;
  if (whole == 0) return;
  std::vector<float> frames(whole / sizeof(float));
  std::memcpy(frames.data(), partialFrame_.data(), whole);
  partialFrame_.erase(partialFrame_.begin(),
                      partialFrame_.begin() + static_cast<std::ptrdiff_t>(whole));
  onFrames_(frames.data(), static_cast<std::uint32_t>(whole / frameBytes));
}

}  // namespace vellumor::platform::pulse
