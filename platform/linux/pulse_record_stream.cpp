#include "platform/linux/pulse_record_stream.h"

#include <algorithm>
#include <utility>

namespace vellumor::platform::pulse {

struct PulseRecordStream::State {
  PulseConnection& connection;
  RecordRequest request;
  RecordHandlers handlers;
  pa_stream* stream = nullptr;
  int error = PA_OK;
  bool closed = false;

  void deliver(const void* data, std::size_t bytes);
};

PulseRecordStream::PulseRecordStream(PulseConnection& connection, RecordRequest request,
                                     RecordHandlers handlers)
    : state_(std::make_shared<State>(
          State{connection, std::move(request), std::move(handlers), nullptr, PA_OK, false})) {}

PulseRecordStream::~PulseRecordStream() {
  state_->closed = true;
  state_->connection.signal();
  pa_stream* stream = std::exchange(state_->stream, nullptr);
  if (!stream) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

const RecordRequest& PulseRecordStream::request() const { return state_->request; }

int PulseRecordStream::open() {
  State& state = *state_;
  if (!state.connection.isReady()) return state.connection.lastError();
  const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, state.request.rate,
                                    static_cast<std::uint8_t>(state.request.channels)};
  if (!pa_sample_spec_valid(&sampleFormat)) return state.error = PA_ERR_INVALID;
  pa_channel_map stereo;
  pa_channel_map_init_stereo(&stereo);
  state.stream = pa_stream_new(state.connection.context(), "Vellumor Audio Capture", &sampleFormat,
                               state.request.stereoMixdown ? &stereo : nullptr);
  if (!state.stream) return state.error = state.connection.lastError();
  // The callbacks get the state itself: it lives as long as the stream is connected.
  pa_stream_set_state_callback(state.stream, onState, &state);
  pa_stream_set_read_callback(state.stream, onReadable, &state);
  pa_stream_set_moved_callback(state.stream, onMoved, &state);

  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize =
      state.request.framesPerFragment * static_cast<std::uint32_t>(pa_frame_size(&sampleFormat));
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(state.stream, state.request.sourceName.c_str(), &attributes, flags) <
      0) {
    return state.error = state.connection.lastError();
  }
  return PA_OK;
}

int PulseRecordStream::awaitRecording() {
  // The wait lets go of the lock, and the library's thread may close this stream meanwhile:
  // from here on only the shared state is read.
  const std::shared_ptr<State> state = state_;
  PulseConnection& connection = state->connection;
  const bool settled = connection.waitUntil([&] {
    return state->closed || !state->stream || state->error != PA_OK ||
           pa_stream_get_state(state->stream) != PA_STREAM_CREATING || !connection.isReady();
  });
  if (state->closed) return PA_ERR_KILLED;
  if (!settled) return PA_ERR_TIMEOUT;
  if (state->error != PA_OK) return state->error;
  if (!state->stream || pa_stream_get_state(state->stream) != PA_STREAM_READY) {
    return connection.lastError();
  }
  return PA_OK;
}

void PulseRecordStream::onState(pa_stream* stream, void* userdata) {
  auto* state = static_cast<State*>(userdata);
  // Read first: a handler may close the stream, and the state with it.
  PulseConnection& connection = state->connection;
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      if (auto* operation = pa_stream_cork(stream, 0, nullptr, nullptr)) {
        pa_operation_unref(operation);
      }
      if (state->handlers.onRecording) state->handlers.onRecording();
      break;
    case PA_STREAM_FAILED:
      state->error = pa_context_errno(pa_stream_get_context(stream));
      if (state->error == PA_OK) state->error = PA_ERR_KILLED;
      if (state->handlers.onFailure) state->handlers.onFailure(state->error);
      break;
    default:
      break;
  }
  connection.signal();
}

void PulseRecordStream::onMoved(pa_stream* stream, void* userdata) {
  auto* state = static_cast<State*>(userdata);
  const char* source = pa_stream_get_device_name(stream);
  if (state->handlers.onMoved && source) state->handlers.onMoved(source);
}

void PulseRecordStream::onReadable(pa_stream* stream, std::size_t readable, void* userdata) {
  auto* state = static_cast<State*>(userdata);
  // Takes what the library says is readable and no more: a last peek to learn that nothing is
  // left would cost a system call on every block (the library checks for a fork on each call).
  // Anything that arrives later comes with a call of its own.
  while (readable > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    state->deliver(data, bytes);
    pa_stream_drop(stream);
    readable -= std::min(bytes, readable);
  }
}

// The library's record queue is aligned to the frame size, so every block it hands out holds whole
// frames.
void PulseRecordStream::State::deliver(const void* data, std::size_t bytes) {
  const auto frames = static_cast<std::uint32_t>(bytes / (request.channels * sizeof(float)));
  handlers.onFrames(static_cast<const float*>(data), frames);  // data is null for a hole
}

}  // namespace vellumor::platform::pulse
