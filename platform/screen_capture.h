#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/audio_stream_description.h"
#include "platform/dispatch.h"
#include "platform/error.h"

namespace vellumor::platform {

struct Display {
  std::uint32_t displayID = 0;
};

struct Window {
  std::uint32_t windowID = 0;
};

struct ShareableContent {
  std::vector<Display> displays;
  std::vector<Window> windows;
};

struct ContentFilter {
  Display display;
  std::vector<Window> excludedWindows;
};

// Settings of a capture stream; what is not set keeps these defaults.
struct StreamConfiguration {
  bool capturesAudio = false;
  std::int32_t sampleRate = 48000;
  std::int32_t channelCount = 2;
};

enum class StreamOutputType { screen = 0, audio = 1 };

// An audio sample buffer as the capture stream delivers it: a format description carrying a stream
// description, a sample (frame) count and the sample data as a buffer list.
class SampleBuffer {
 public:
  struct FormatDescription {
    std::optional<AudioStreamBasicDescription> streamDescription;
  };

  SampleBuffer(std::optional<FormatDescription> formatDescription, std::int64_t numSamples,
               std::vector<std::vector<std::byte>> planes, std::uint32_t channelsPerPlane,
               std::optional<Error> bufferListError = std::nullopt);

  const std::optional<FormatDescription>& formatDescription() const { return formatDescription_; }
  std::int64_t numSamples() const { return numSamples_; }

  // Gives `access` the sample data as a buffer list, valid during the call; or the error when the
  // list cannot be obtained.
  std::optional<Error> withAudioBufferList(
      const std::function<void(const AudioBufferList&)>& access) const;

 private:
  std::optional<FormatDescription> formatDescription_;
  std::int64_t numSamples_;
  std::vector<std::vector<std::byte>> planes_;
  std::uint32_t channelsPerPlane_;
  std::optional<Error> bufferListError_;
};

class CaptureStream;

// The receiver of a stream's sample buffers.
class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  virtual void didOutputSampleBuffer(CaptureStream& stream, const SampleBuffer& buffer,
                                     StreamOutputType type) = 0;
};

using CaptureCompletion = std::function<void(std::optional<Error> error)>;

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // The stream keeps `output` weakly; buffers of `type` are delivered on `sampleHandlerQueue`.
  virtual std::optional<Error> addStreamOutput(std::weak_ptr<StreamOutput> output,
                                               StreamOutputType type,
                                               std::shared_ptr<Queue> sampleHandlerQueue) = 0;
  // The completion may run on any thread.
  virtual void startCapture(CaptureCompletion completion) = 0;
  virtual void stopCapture(CaptureCompletion completion) = 0;
};

using ShareableContentCompletion =
    std::function<void(std::optional<ShareableContent> content, std::optional<Error> error)>;

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The completion may run on any thread; it brings content or an error.
  virtual void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                   ShareableContentCompletion completion) = 0;
  // A new stream without a delegate.
  virtual std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                    const StreamConfiguration& configuration) = 0;
};

}  // namespace vellumor::platform
