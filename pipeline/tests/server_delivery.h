#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "pipeline/audio_ring_buffer.h"
#include "pipeline/ring_sample_format.h"

namespace vellumor::test {

inline constexpr double kRate = kRingSampleRate;
inline constexpr std::array<double, 7> kTones = {250.0,  730.0,  1330.0, 2150.0,
                                                 3370.0, 4910.0, 6170.0};
inline constexpr double kToneLevel = 0.1;

// The tones are whole hertz, so one second of them loops seamlessly.
inline const std::vector<float>& multitoneSecond() {
  static const std::vector<float> second = [] {
    std::vector<float> samples(std::size_t{48000});
    for (std::size_t n = 0; n < samples.size(); ++n) {
      double sum = 0.0;
      for (const double hz : kTones)
        sum += std::sin(2.0 * std::numbers::pi * hz * double(n) / kRate);
      samples[n] = float(kToneLevel * sum);
    }
    return samples;
  }();
  return second;
}

// A server's delivery of a device's capture of the multitone: 20 ms blocks, one in eight handed
// over as four 5 ms pieces instead, each piece once captured and up to `jitter` late, never before
// the previous one, stamped with the time its capture ended. The device's clock runs `ppm` off the
// reader's.
class ServerDelivery {
 public:
  ServerDelivery(double ppm, double jitter) : ppm_(ppm), jitter_(jitter) {}

  // The capture restarts `at` (seconds on the device's clock) and is closed for `lost` seconds:
  // what the device captured meanwhile never arrives, and the ring is marked where the new run's
  // samples begin.
  void restartAt(double at, double lost) {
    restartFrom_ = std::int64_t(at * kRate);
    resumeFrom_ = std::int64_t((at + lost) * kRate);
  }

  // Writes into `ring` everything delivered by `time` (seconds on the reader's clock).
  void deliverUntil(double time, AudioRingBuffer& ring) {
    while (true) {
      if (pieces_.empty()) planBlock();
      if (pieces_.front().at > time) return;
      std::vector<float> samples;
      for (std::int64_t end = written_ + pieces_.front().frames; written_ < end; ++written_) {
        if (written_ >= restartFrom_ && written_ < resumeFrom_) continue;
        if (written_ == resumeFrom_) {
          ring.write(samples, std::int64_t(samples.size()));
          samples.clear();
          ring.markRestart();
        }
        samples.push_back(multitoneSecond()[std::size_t(written_ % std::int64_t(kRate))]);
      }
      ring.write(samples, std::int64_t(samples.size()));
      ring.stamp(pieces_.front().captured, 0);
      pieces_.erase(pieces_.begin());
    }
  }

 private:
  static constexpr std::int64_t kBlock = 960;  // 20 ms
  static constexpr std::int64_t kPiece = 240;  // 5 ms

  struct Piece {
    std::int64_t frames;
    double captured;
    double at;
  };

  void planBlock() {
    const bool split = random_() % 8 == 0;
    const std::int64_t frames = split ? kPiece : kBlock;
    for (std::int64_t start = planned_; start < planned_ + kBlock; start += frames) {
      const double captured = double(start + frames) / (kRate * (1.0 + ppm_ * 1e-6));
      const double at = std::max(lastAt_, captured + jitter_ * uniform_(random_));
      pieces_.push_back({frames, captured, at});
      lastAt_ = at;
    }
    planned_ += kBlock;
  }

  double ppm_;
  double jitter_;
  std::mt19937_64 random_{7};
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  std::vector<Piece> pieces_;
  std::int64_t planned_ = 0;
  std::int64_t written_ = 0;
  double lastAt_ = 0.0;
  std::int64_t restartFrom_ = -1;
  std::int64_t resumeFrom_ = -1;
};

}  // namespace vellumor::test
