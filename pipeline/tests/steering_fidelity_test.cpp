#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "pipeline/steered_ring_reader.h"
#include "pipeline/tests/server_delivery.h"
#include "testing/tone_fit.h"

namespace vellumor {
namespace {

using test::kRate;
using test::kTones;
using test::ServerDelivery;

constexpr double kTick = double(kChunkFrames) / kRate;

// Signal-to-noise ratio of one window: the tones fitted at `scale` times their nominal
// frequencies.
double snrOf(std::span<const float> window, double scale) {
  std::array<double, kTones.size()> frequencies{};
  for (std::size_t k = 0; k < kTones.size(); ++k) frequencies[k] = kTones[k] * scale;
  return test::toneFitSnr(window, frequencies, kRate);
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
