#include "platform/sim/device_clock.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vellumor::sim {

namespace {

constexpr long double kNanosecondsPerSecond = 1e9L;

}  // namespace

BlockCadence::BlockCadence(double sampleRate, std::uint32_t frames, platform::Duration start)
    : sampleRate_(sampleRate),
      frames_(frames),
      startSample_(std::int64_t(
          std::ceil((long double)start.count() * sampleRate / kNanosecondsPerSecond))) {}

std::int64_t BlockCadence::firstSampleOf(std::uint64_t block) const {
  return startSample_ + std::int64_t(block * frames_);
}

platform::Duration BlockCadence::dueTimeOf(std::uint64_t block) const {
  return timeOfSample(firstSampleOf(block + 1));
}

platform::Duration BlockCadence::timeOfSample(std::int64_t sample) const {
  return platform::Duration(
      std::int64_t(std::ceil((long double)sample * kNanosecondsPerSecond / sampleRate_)));
}

void renderSignal(const Signal& signal, double sampleRate, std::int64_t firstSample,
                  std::span<float> out) {
  switch (signal.kind) {
    case Signal::Kind::silence:
      std::fill(out.begin(), out.end(), 0.0f);
      return;
    case Signal::Kind::tone: {
      // The block's starting phase is taken exactly, whole cycles dropped, so it stays exact over
      // hours; within a block a rotating phasor is plenty and costs no sine per sample.
      const long double startCycles =
          (long double)signal.frequencyHz * (long double)firstSample / sampleRate;
      const double startAngle =
          2.0 * std::numbers::pi * double(startCycles - std::floor(startCycles));
      const double stepAngle = 2.0 * std::numbers::pi * signal.frequencyHz / sampleRate;
      const std::complex<double> step = std::polar(1.0, stepAngle);
      std::complex<double> phasor = std::polar(1.0, startAngle);
      for (float& sample : out) {
        sample = signal.level * float(phasor.imag());
        phasor *= step;
      }
      return;
    }
    case Signal::Kind::samples: {
      const auto length = std::int64_t(signal.samples.size());
      for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = length == 0
                     ? 0.0f
                     : signal.samples[std::size_t((firstSample + std::int64_t(i)) % length)];
      }
      return;
    }
  }
}

void fillEveryChannel(platform::PcmBuffer& buffer, std::span<const float> mono) {
  const auto frames = std::uint32_t(std::min<std::size_t>(mono.size(), buffer.frameCapacity()));
  buffer.setFrameLength(frames);
  const std::uint32_t channels = buffer.format().channelCount();
  const std::uint32_t stride = buffer.stride();
  const bool interleaved = buffer.format().isInterleaved();
  for (std::uint32_t channel = 0; channel < channels; ++channel) {
    const std::uint32_t plane = interleaved ? 0 : channel;
    const std::uint32_t offset = interleaved ? channel : 0;
    if (float* const* data = buffer.floatChannelData()) {
      for (std::uint32_t i = 0; i < frames; ++i) data[plane][i * stride + offset] = mono[i];
    } else if (std::int16_t* const* pcm = buffer.int16ChannelData()) {
      for (std::uint32_t i = 0; i < frames; ++i) {
        const float clamped = std::clamp(mono[i], -1.0f, 1.0f);
        pcm[plane][i * stride + offset] = std::int16_t(std::lrint(clamped * 32767.0f));
      }
    }
  }
}

}  // namespace vellumor::sim
