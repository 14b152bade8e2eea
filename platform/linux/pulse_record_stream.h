#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/pulse_connection.h"

namespace vellumor::platform::pulse {

// Receives recorded frames: `samples` holds `frames` interleaved float frames, or is null for a
// stretch the server could not fill, which stands for silence.
using FramesHandler = std::function<void(const float* samples, std::uint32_t frames)>;
// The stream died on the server's side (its source went away, or the server did).
using FailureHandler = std::function<void(int error)>;

struct RecordRequest {
  std::string sourceName;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t framesPerFragment = 0;  // how much the server hands over at a time
  bool operator==(const RecordRequest&) const = default;
};

// A record stream of 32-bit float frames from one named source; the server converts from the
// source's own format when they differ.
//
// Thread rules: construct, call and destroy with the connection's lock held; the handlers run on
// the library's thread (with the lock held). After destruction no handler runs.
class PulseRecordStream {
 public:
  PulseRecordStream(PulseConnection& connection, RecordRequest request, FramesHandler onFrames,
                    FailureHandler onFailure);
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  const RecordRequest& request() const { return request_; }

  // Connects corked and uncorks once the server has set the stream up. Returns 0, or the client
  // library's error when the server refused at once.
  int open();
  // Waits until the stream records or has failed; 0 or the error. Not on the library thread.
  int awaitRecording();

 private:
  static void onState(pa_stream* stream, void* userdata);
  static void onReadable(pa_stream* stream, std::size_t bytes, void* userdata);
  void deliver(const void* data, std::size_t bytes);

  PulseConnection& connection_;
  RecordRequest request_;
  FramesHandler onFrames_;
  FailureHandler onFailure_;
  pa_stream* stream_ = nullptr;
  int error_ = PA_OK;
  std::vector<std::byte> partialFrame_;  // bytes of a frame cut by a fragment boundary
};

}  // namespace vellumor::platform::pulse
