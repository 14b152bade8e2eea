#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "pipeline/echo_canceller.h"
#include "pipeline/echo_delay_estimator.h"
#include "pipeline/fractional_delay.h"
#include "pipeline/report_lines.h"
#include "pipeline/ring_sample_format.h"
#include "pipeline/sample_delay_line.h"
#include "pipeline/third_rate_decimator.h"
#include "pipeline/triple_rate_interpolator.h"

namespace vellumor {

// The microphone's echo cancellation on the tick: both sides taken to 16000 Hz (the stream's rate),
// the echo's delay found while the reference carries sound and the reference delayed to match, the
// echo cancelled and its residual suppressed in 10 ms frames, and the microphone brought back to
// the ring rate. The microphone waits 10 ms so that an echo up to that much ahead of the reference
// is still cancelled; with the filters the chunk leaves about 14 ms later than it came.
//
// Between two estimates the reference's delay follows the two readers' trims: a reader that takes
// its ring faster than its writer's clock shortens its side's latency, so the echo moves against
// the reference by the difference, tens of samples over half a minute where the sides are steered
// on their fill (Linux). Left to the adaptive filter, that cost 10-30 dB of echo reduction on a
// real server; followed to a fraction of a sample, nothing. Allocates only when made.
class EchoCancelStage {
 public:
  // `loudRms`: the chunk RMS above which a side counts as carrying sound.
  explicit EchoCancelStage(float loudRms);

  // One tick: `mic` (kChunkFrames at the ring rate) is replaced by its echo-cancelled self;
  // `reference` is what the speakers played in the same chunk. `micTrimOverReference`: the
  // microphone reader's trim less the reference reader's this tick, as ratio offsets.
  void process(std::span<const float> reference, std::span<float> mic,
               double micTrimOverReference = 0.0);

  // The figures since the previous call (or since the stage was made), and starts anew.
  EchoCancelReport takeReport();

  // The echo's delay behind the reference now used, in samples at 16000 Hz.
  double delaySamples() const { return delay_ - drift_; }

 private:
  static constexpr std::size_t kLowRateChunk = std::size_t(kChunkFrames) / 3;

  void followDrift(double micTrimOverReference);
  void followDelay(std::optional<std::int64_t> estimate);
  void delayReference();
  void account(std::span<const float> reference, std::span<const float> mic,
               std::span<const float> out);

  float loudRms_;
  ThirdRateDecimator micDecimator_;
  ThirdRateDecimator referenceDecimator_;
  TripleRateInterpolator interpolator_;
  EchoDelayEstimator estimator_;
  SampleDelayLine micDelay_;
  SampleDelayLine referenceDelay_;
  FractionalDelay referenceFraction_;
  EchoCanceller canceller_;
  std::array<float, kLowRateChunk> micLow_{};
  std::array<float, kLowRateChunk> referenceLow_{};
  std::array<float, kLowRateChunk> micDelayed_{};
  std::array<float, kLowRateChunk> referenceWhole_{};  // delayed by whole samples
  std::array<float, kLowRateChunk> referenceDelayed_{};
  std::array<float, kLowRateChunk> out_{};
  // The echo's delay is delay_ less drift_: the estimate, in the readers' positions when it was
  // taken, less how far the echo has moved against the reference since those positions.
  double delay_ = 0.0;
  double drift_ = 0.0;
  double driftAtEstimate_ = 0.0;  // drift_ when the estimate's window ended
  std::int64_t ticksSinceEstimate_ = 0;
  std::optional<double> candidate_;  // the last estimate; the next must agree with it
  double loudMicEnergy_ = 0.0;
  double loudOutEnergy_ = 0.0;
  // The same since the last estimate, and whether the filter removed enough of the echo then.
  double cycleMicEnergy_ = 0.0;
  double cycleOutEnergy_ = 0.0;
  bool learnt_ = false;
  TalkState state_ = TalkState::idle;
  std::int64_t doubleTalkChunks_ = 0;
  std::int64_t chunks_ = 0;
};

}  // namespace vellumor
