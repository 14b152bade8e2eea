#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "pipeline/steered_ring_reader.h"
#include "pipeline/tests/server_delivery.h"

namespace vellumor {
namespace {

using test::kRate;
using test::kTones;
using test::ServerDelivery;

constexpr double kTick = double(kChunkFrames) / kRate;

// Signal-to-noise ratio of one window: the tones fitted by least squares at fixed frequencies
// (`scale` times their nominal ones) with free amplitude and phase, plus DC, against what they
// leave unexplained.
double snrOf(std::span<const float> window, double scale) {
  constexpr std::size_t kTerms = 2 * kTones.size() + 1;
  // Each tone's cosine and sine as a rotating unit vector.
  std::array<std::complex<double>, kTones.size()> step{};
  for (std::size_t k = 0; k < kTones.size(); ++k) {
    step[k] = std::polar(1.0, 2.0 * std::numbers::pi * kTones[k] * scale / kRate);
  }
  const auto basisAt = [&](auto&& visit) {
    std::array<std::complex<double>, kTones.size()> phasor{};
    phasor.fill(1.0);
    std::array<double, kTerms> basis{};
    basis[kTerms - 1] = 1.0;
    for (const float sample : window) {
      for (std::size_t k = 0; k < kTones.size(); ++k) {
        basis[2 * k] = phasor[k].real();
        basis[2 * k + 1] = phasor[k].imag();
        phasor[k] *= step[k];
      }
      visit(basis, double(sample));
    }
  };
  std::array<std::array<double, kTerms + 1>, kTerms> normal{};  // augmented normal equations
  basisAt([&](const std::array<double, kTerms>& basis, double y) {
    for (std::size_t i = 0; i < kTerms; ++i) {
      for (std::size_t j = i; j < kTerms; ++j) normal[i][j] += basis[i] * basis[j];
      normal[i][kTerms] += basis[i] * y;
    }
  });
  for (std::size_t i = 0; i < kTerms; ++i) {
    for (std::size_t j = 0; j < i; ++j) normal[i][j] = normal[j][i];
  }
  for (std::size_t p = 0; p < kTerms; ++p) {  // Gaussian elimination (positive definite)
    for (std::size_t r = p + 1; r < kTerms; ++r) {
      const double factor = normal[r][p] / normal[p][p];
      for (std::size_t c = p; c <= kTerms; ++c) normal[r][c] -= factor * normal[p][c];
    }
  }
  std::array<double, kTerms> fit{};
  for (std::size_t p = kTerms; p-- > 0;) {
    double sum = normal[p][kTerms];
    for (std::size_t c = p + 1; c < kTerms; ++c) sum -= normal[p][c] * fit[c];
    fit[p] = sum / normal[p][p];
  }
  double tones = 0.0;
  double residual = 0.0;
  basisAt([&](const std::array<double, kTerms>& basis, double y) {
    double model = 0.0;
    for (std::size_t i = 0; i < kTerms; ++i) model += fit[i] * basis[i];
    tones += (model - fit[kTerms - 1]) * (model - fit[kTerms - 1]);
    residual += (y - model) * (y - model);
  });
  return 10.0 * std::log10(tones / residual);
}

// One 10 s segment of output, judged like a recording of a test signal: a second of it fitted at
// the segment's mean ratio, and how far the ratio moved within it.
struct Segment {
  double snr;
  double ratioMovePpm;
};

constexpr std::size_t kSegmentSeconds = 10;

// Plays the multitone through a steered reader for `settle` + `measure` seconds and judges each
// segment of the measured span.
std::vector<Segment> measure(double ppm, double jitter, int settle, int measure) {
  const auto ring = std::make_shared<AudioRingBuffer>(240000);
  SteeredRingReader reader(ring);
  ServerDelivery server(ppm, jitter);
  const int ticksPerSecond = int(std::lround(1.0 / kTick));
  const int ticksPerSegment = int(kSegmentSeconds) * ticksPerSecond;
  std::vector<float> output;
  std::vector<double> offsets;
  std::vector<Segment> segments;
  std::vector<float> chunk(kChunkFrames);
  for (int tick = 0; tick < (settle + measure) * ticksPerSecond; ++tick) {
    server.deliverUntil(double(tick) * kTick, *ring);
    reader.take(chunk, double(tick) * kTick);
    if (tick < settle * ticksPerSecond) continue;
    EXPECT_TRUE(reader.running()) << "tick " << tick;
    output.insert(output.end(), chunk.begin(), chunk.end());
    offsets.push_back(reader.ratioOffset());
    if (int(offsets.size()) < ticksPerSegment) continue;
    double mean = 0.0;
    for (const double offset : offsets) mean += offset / double(offsets.size());
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    // One second of each segment (a fit costs more than the whole steering).
    const std::size_t middle = kSegmentSeconds / 2 * std::size_t(kRate);
    segments.push_back({snrOf(std::span(output).subspan(middle, std::size_t(kRate)), 1.0 + mean),
                        (*high - *low) * 1e6});
    output.clear();
    offsets.clear();
  }
  return segments;
}

struct Summary {
  double medianSnr;
  double worstSnr;
  double stillShare;  // of segments in which the ratio did not move
  double mostMovePpm;
};

Summary summarise(std::span<const Segment> segments) {
  std::vector<double> snrs;
  Summary summary{0.0, 0.0, 0.0, 0.0};
  for (const Segment& segment : segments) {
    snrs.push_back(segment.snr);
    summary.stillShare += segment.ratioMovePpm == 0.0 ? 1.0 / double(segments.size()) : 0.0;
    summary.mostMovePpm = std::max(summary.mostMovePpm, segment.ratioMovePpm);
  }
  std::sort(snrs.begin(), snrs.end());
  summary.medianSnr = snrs[snrs.size() / 2];
  summary.worstSnr = snrs.front();
  return summary;
}

// Real-server-like delivery (20 ms blocks up to 4 ms late, now and then 5 ms pieces, stamped with
// their capture times) from a clock 100 ppm off either way, or on time. The ratio takes the clock
// from the stamps and holds still, so the tones come out at one frequency each and a fit at fixed
// frequencies explains them down to far below 16 bits, in most seconds and through the first
// minute.
TEST(SteeringFidelityTest, UnevenDeliveryDoesNotModulateTheTones) {
  constexpr int kSettle = 40;
  constexpr std::size_t kLaterSegment = 18;  // 3 minutes after settling
  for (const double ppm : {-100.0, 0.0, 100.0}) {
    const std::vector<Segment> segments = measure(ppm, 0.004, kSettle, 320);
    const Summary all = summarise(segments);
    const Summary firstMinute = summarise(std::span(segments).first(6));
    const Summary later = summarise(std::span(segments).subspan(kLaterSegment));
    std::printf(
        "%+.0f ppm, from %d s: SNR median %.1f dB, worst %.1f dB; first minute: worst %.1f dB, "
        "ratio moved %.3f ppm; from %zu s: ratio still in %.0f %% of 10 s segments, moved at most "
        "%.3f ppm in one\n",
        ppm, kSettle, all.medianSnr, all.worstSnr, firstMinute.worstSnr, firstMinute.mostMovePpm,
        std::size_t(kSettle) + kLaterSegment * kSegmentSeconds, 100.0 * later.stillShare,
        later.mostMovePpm);
    EXPECT_GE(all.medianSnr, 80.0) << ppm;
    EXPECT_GE(later.stillShare, 0.8) << ppm;
    EXPECT_GE(firstMinute.worstSnr, 80.0) << ppm;
    EXPECT_LE(firstMinute.mostMovePpm, 0.1) << ppm;
  }
}

}  // namespace
}  // namespace vellumor
