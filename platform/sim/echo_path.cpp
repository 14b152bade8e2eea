#include "platform/sim/echo_path.h"

#include <algorithm>
#include <cmath>

#include "platform/sim/device_clock.h"

namespace vellumor::sim {

namespace {
constexpr double kReflectionSpacingSeconds = 0.001;
// Reflections start this far below the direct path, then decay.
constexpr double kFirstReflectionDb = -6.0;
}  // namespace

std::vector<EchoTap> echoTaps(const EchoPath& path) {
  const double delay = path.delayMs / 1000.0;
  const float direct = float(std::pow(10.0, path.gainDb / 20.0));
  std::vector<EchoTap> taps{{delay, direct}};
  const double decay = path.decayMs / 1000.0;
  std::uint32_t draw = 12345;
  for (double after = kReflectionSpacingSeconds; after < decay;
       after += kReflectionSpacingSeconds) {
    draw = draw * 1664525u + 1013904223u;  // a fixed sequence: the room is the same every run
    const double levelDb = path.gainDb + kFirstReflectionDb - 60.0 * after / decay;
    const float sign = (draw >> 31) != 0 ? 1.0f : -1.0f;
    taps.push_back({delay + after, sign * float(std::pow(10.0, levelDb / 20.0))});
  }
  return taps;
}

SpeakerEcho::SpeakerEcho(const EchoPath& path, const Signal& speakerSignal, double speakerRate,
                         double speakerClockPpm)
    : taps_(echoTaps(path)),
      speaker_(speakerSignal),
      speakerRate_(speakerRate),
      speakerHostRate_((long double)speakerRate * (1.0L + (long double)speakerClockPpm * 1e-6L)) {}

void SpeakerEcho::addTo(std::span<float> out, std::int64_t firstSample, double micRate,
                        double micClockPpm) const {
  if (out.empty() || speaker_.kind == Signal::Kind::silence) return;
  const long double micHostRate = (long double)micRate * (1.0L + (long double)micClockPpm * 1e-6L);
  // The speaker samples any tap reaches for this block, rendered once.
  const long double startSeconds = (long double)firstSample / micHostRate;
  const long double endSeconds =
      (long double)(firstSample + std::int64_t(out.size())) / micHostRate;
  const double longest = taps_.back().delaySeconds;
  const auto firstSpeaker =
      std::int64_t(std::floor((startSeconds - longest) * speakerHostRate_)) - 1;
  const auto lastSpeaker = std::int64_t(std::ceil(endSeconds * speakerHostRate_)) + 1;
  std::vector<float> played(std::size_t(lastSpeaker - firstSpeaker + 1), 0.0f);
  // Before the speaker's clock began it played nothing.
  const std::int64_t silentLead =
      std::clamp<std::int64_t>(-firstSpeaker, 0, std::int64_t(played.size()));
  renderSignal(speaker_, speakerRate_, firstSpeaker + silentLead,
               std::span(played).subspan(std::size_t(silentLead)));
  // Speaker samples per microphone sample: within one block a sum of steps drifts far less than
  // the interpolation's own error.
  const double step = double(speakerHostRate_ / micHostRate);
  for (const EchoTap& tap : taps_) {
    // Where the speaker's clock stood when the sound of the block's first sample left it.
    const double base =
        double((startSeconds - tap.delaySeconds) * speakerHostRate_ - (long double)firstSpeaker);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double position = base + double(i) * step;
      const auto index = std::size_t(position);
      const float fraction = float(position - double(index));
      out[i] += tap.gain * (played[index] + fraction * (played[index + 1] - played[index]));
    }
  }
}

}  // namespace vellumor::sim
