#pragma once

#include <cstdint>
#include <memory>
#include <optional>

struct SpeexResamplerState_;

namespace vellumor::platform {

// A streaming sample-rate converter for interleaved float frames, built on libspeexdsp. It keeps
// its filter history between calls, so a signal fed piece by piece comes out as if fed at once.
// Not thread-safe: one caller at a time.
class RateConverter {
 public:
  struct Progress {
    std::uint32_t framesConsumed = 0;
    std::uint32_t framesProduced = 0;
  };

  // The library's quality scale, 0 to 10. The default keeps aliasing above 100 dB down and the
  // passband flat to 0.001 dB at 48000 -> 16000, below the 16-bit output's own noise floor.
  static constexpr int kDefaultQuality = 8;

  // None when either rate is not a whole number of hertz in range or the library refuses them.
  static std::unique_ptr<RateConverter> create(std::uint32_t channelCount, double inputRate,
                                               double outputRate, int quality = kDefaultQuality);
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  // Consumes input and produces output until the input is used up or the output is full. None
  // when the library reports a failure.
  std::optional<Progress> process(const float* input, std::uint32_t inputFrames, float* output,
                                  std::uint32_t outputCapacity);

  // Steers the ratio of input to output frames to `inputFrames` / `outputFrames` from the next
  // frame on, keeping the filter history (a small ratio change is a pitch glide, not a click).
  // Both must be positive and below 65536. False when the library refuses.
  bool setFrameRatio(std::uint32_t inputFrames, std::uint32_t outputFrames);

  // Input frames of delay: feeding this many silent frames after the end flushes the tail.
  std::uint32_t inputLatency() const;

 private:
  explicit RateConverter(SpeexResamplerState_* state);

  SpeexResamplerState_* state_;
};

}  // namespace vellumor::platform
