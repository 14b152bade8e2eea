#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace vellumor {

// Removes the echo of a reference signal (what the speakers play) from the microphone, one frame
// at a time: speexdsp's adaptive filter, then its preprocessor's residual echo suppression, which
// mutes what the filter leaves of the echo where the near side is silent. The reference must
// already be delayed to within the filter's length of its echo, never after it. Allocates only
// when made; one frame costs no allocation.
class EchoCanceller {
 public:
  // Frames of `frameSamples` at `sampleRate`; the filter spans `filterSamples` of the echo path.
  EchoCanceller(int sampleRate, int frameSamples, int filterSamples);
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  int frameSamples() const { return frameSamples_; }

  // One frame: `mic` and `reference` hold frameSamples() each, `out` receives as many. `out` may
  // be `mic`.
  void process(std::span<const float> mic, std::span<const float> reference, std::span<float> out);

  // Forgets the echo path, for when it has changed more than the filter can follow.
  void reset();

 private:
  int frameSamples_;
  SpeexEchoState_* echo_;
  SpeexPreprocessState_* preprocess_;
  std::vector<std::int16_t> micPcm_;
  std::vector<std::int16_t> referencePcm_;
  std::vector<std::int16_t> outPcm_;
};

}  // namespace vellumor
