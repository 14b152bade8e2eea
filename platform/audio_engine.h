#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/audio/audio_format.h"
#include "platform/audio/pcm_buffer.h"
#include "platform/error.h"

namespace vellumor::platform {

// When a tap block was captured: the host time, in seconds, of its first frame; not finite when the
// platform cannot tell.
struct AudioTime {
  double hostSeconds = 0.0;
};

// Called for every captured block on a platform audio thread, one call at a time.
using AudioTapBlock = std::function<void(const PcmBuffer& buffer, AudioTime time)>;

// The microphone input of an engine.
class AudioInputNode {
 public:
  virtual ~AudioInputNode() = default;

  // The hardware format the node delivers on `bus`; may have zero channels when there is no input.
  virtual AudioFormat outputFormat(std::uint32_t bus) = 0;

  // One tap per bus; blocks of about `bufferSize` frames in `format` arrive once the engine runs.
  virtual void installTap(std::uint32_t bus, std::uint32_t bufferSize, const AudioFormat& format,
                          AudioTapBlock block) = 0;

  // Returns only after the last call of the tap block has returned; none starts afterwards.
  // Removing a bus without a tap does nothing.
  virtual void removeTap(std::uint32_t bus) = 0;
};

// The microphone engine. Posts kAudioEngineConfigurationChangeNotification (with itself as the
// object) to the notification centre when its input or output configuration changes.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  virtual AudioInputNode& inputNode() = 0;
  virtual std::optional<Error> start() = 0;
  // Returns only after any running tap call has returned; no tap call starts until a new start().
  virtual void stop() = 0;
};

class AudioEngineFactory {
 public:
  virtual ~AudioEngineFactory() = default;
  // A new engine, not started, without taps.
  virtual std::shared_ptr<AudioEngine> makeEngine() = 0;
};

}  // namespace vellumor::platform
