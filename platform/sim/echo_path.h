#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/sim/scenario.h"

namespace vellumor::sim {

// One path of the echo: the speakers' sound arriving this long after it was played, this loud.
struct EchoTap {
  double delaySeconds;
  float gain;
};

// The room as taps: the direct path at the path's delay and gain, then a reflection every
// millisecond whose level falls 60 dB over the decay time, each with a fixed pseudo-random sign.
std::vector<EchoTap> echoTaps(const EchoPath& path);

// What the speakers play (the system device's own signal, on its own clock) as heard by the
// microphone through `path`.
class SpeakerEcho {
 public:
  SpeakerEcho(const EchoPath& path, const Signal& speakerSignal, double speakerRate,
              double speakerClockPpm);

  // Adds the echo to a microphone's samples [firstSample, firstSample + out.size()) of a device
  // at nominal `micRate` running `micClockPpm` off the host clock.
  void addTo(std::span<float> out, std::int64_t firstSample, double micRate,
             double micClockPpm) const;

 private:
  std::vector<EchoTap> taps_;
  const Signal& speaker_;
  double speakerRate_;
  long double speakerHostRate_;
};

}  // namespace vellumor::sim
