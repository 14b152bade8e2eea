#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/pulse_connection.h"

namespace vellumor::platform::pulse {

// Receives recorded frames: `samples` holds `frames` interleaved float frames, or is null for a
// stretch the server could not fill, which stands for silence.
using FramesHandler = std::function<void(const float* samples, std::uint32_t frames)>;
// The stream died on the server's side (its source went away, or the server did).
using FailureHandler = std::function<void(int error)>;
// The server set the stream up and it records.
using RecordingHandler = std::function<void()>;
// The server moved the stream onto another source, named here.
using MovedHandler = std::function<void(const std::string& sourceName)>;

// The server hands a stream's audio over every 20 ms, once per mixing tick: the jitter buffer holds
// more than that anyway, and smaller pieces would only wake the client thread more often.
inline constexpr std::uint32_t kFragmentsPerSecond = 50;

struct RecordRequest {
  std::string sourceName;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t framesPerFragment = 0;  // how much the server hands over at a time
  // Two channels asked as front-left and front-right: the server mixes any layout down to them.
  bool stereoMixdown = false;
  bool operator==(const RecordRequest&) const = default;
};

struct RecordHandlers {
  FramesHandler onFrames;
  FailureHandler onFailure;
  RecordingHandler onRecording;
  MovedHandler onMoved;
};

// A record stream of 32-bit float frames from one named source; the server converts from the
// source's own format when they differ.
//
// Thread rules: construct, call and destroy with the connection's lock held; the handlers run on
// the library's thread (with the lock held) and must not destroy the stream, except the failure and
// recording handlers, which may. After destruction no handler runs. The stream may be
// destroyed on the library's thread while another thread waits in awaitRecording(): the waiter
// then learns that the stream was closed.
class PulseRecordStream {
 public:
  PulseRecordStream(PulseConnection& connection, RecordRequest request, RecordHandlers handlers);
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  const RecordRequest& request() const;

  // Connects corked and uncorks once the server has set the stream up. Returns 0, or the client
  // library's error when the server refused at once.
  int open();
  // Waits until the stream records or has failed; 0 or the error (PA_ERR_KILLED when the stream
  // was closed meanwhile). Not on the library thread.
  int awaitRecording();

 private:
  struct State;
  static void onState(pa_stream* stream, void* userdata);
  static void onReadable(pa_stream* stream, std::size_t bytes, void* userdata);
  static void onMoved(pa_stream* stream, void* userdata);

  // Shared with a waiter in awaitRecording(), which may outlive the stream.
  std::shared_ptr<State> state_;
};

}  // namespace vellumor::platform::pulse
