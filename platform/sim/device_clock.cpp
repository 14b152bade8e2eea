/*
 * Turns block numbers into device sample positions and virtual-clock times, and computes the
 * samples that belong there. A cadence converts its start time to a sample index once and derives
 * due times from that index, so they need no running state; only the delivery time depends on the
 * previous answer. Signals are rendered in mono for an absolute sample position and then spread
 * over a buffer's channels in its own sample type and layout.
 */
#include "platform/sim/device_clock.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vellumor::sim {

namespace {

constexpr long double kNanosecondsPerSecond = 1e9L;

// A well-mixed 64-bit hash (splitmix64's finaliser): each block's draw depends only on the seed,
// the cadence and the block, never on what else ran.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

}  // namespace

// hostRate_ is declared before startSample_ in the class and has to stay so, because startSample_
// is computed from it. At 48000 Hz and +100 ppm the host rate is 48004.8, so a start of 1 s gives
// sample 48005.
BlockCadence::BlockCadence(double sampleRate, std::uint32_t frames, platform::Duration start,
                           const DeviceTiming& timing)
    : sampleRate_(sampleRate),
      hostRate_((long double)sampleRate * (1.0L + (long double)timing.clockPpm * 1e-6L)),
      frames_(frames),
      timing_(timing),
      startSample_(
          std::int64_t(std::ceil((long double)start.count() * hostRate_ / kNanosecondsPerSecond))),
      lastDelivery_(start) {}

std::int64_t BlockCadence::firstSampleOf(std::uint64_t block) const {
  return startSample_ + std::int64_t(block * frames_);
}

// The first sample of the next block marks the end of this one: with 480 frames at 48000 Hz from
// sample 0, block 0 is due at 10 ms.
platform::Duration BlockCadence::dueTimeOf(std::uint64_t block) const {
  return timeOfSample(firstSampleOf(block + 1));
}

platform::Duration BlockCadence::timeOfSample(std::int64_t sample) const {
  // Rounded up, so a sample is never reported before it exists.
  return platform::Duration(
      std::int64_t(std::ceil((long double)sample * kNanosecondsPerSecond / hostRate_)));
}

platform::Duration BlockCadence::jitterOf(std::uint64_t block) const {
  if (timing_.jitter <= platform::Duration::zero()) return platform::Duration::zero();
  // The start sample goes into the hash so that cadences sharing a seed but starting elsewhere get
  // their own jitter.
  const std::uint64_t draw = mix(timing_.seed ^ mix(std::uint64_t(startSample_) ^ mix(block)));
  // The top 53 bits give a fraction in [0, 1), which keeps the jitter below its configured limit.
  const long double unit = (long double)(draw >> 11) / (long double)(1ULL << 53);
  return platform::Duration(std::int64_t(unit * (long double)timing_.jitter.count()));
}

platform::Duration BlockCadence::deliveryTimeOf(std::uint64_t block) {
  platform::Duration time = std::max(lastDelivery_, dueTimeOf(block) + jitterOf(block));
  for (const DeviceStall& stall : timing_.stalls) {
    // The end is exclusive: a stall at 2 s lasting 1 s moves 2.5 s to 3 s but leaves 3 s alone.
    if (time >= stall.at && time < stall.at + stall.length) time = stall.at + stall.length;
  }
  lastDelivery_ = time;
  return time;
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
        // The samples repeat endlessly: with a length of 3 and firstSample 5 the indices run 2, 0,
        // 1. firstSample must not be negative, since % keeps the sign.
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
    // With two channels and a stride of 2, frame i of channel 1 is data[0][i * 2 + 1] when
    // interleaved; planar data uses data[1] with no offset.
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
