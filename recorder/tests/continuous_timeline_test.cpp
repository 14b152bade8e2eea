#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "recorder/tests/timeline_probe.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;
using test::clickLatencies;
using test::RecordingRun;
using test::Spread;
using test::spreadFrom;
using test::ToneWindows;

constexpr double kSystemToneHz = 441.0;
constexpr double kMicToneHz = 317.0;
// Below the speech threshold's RMS, so the gate never mutes the microphone's tone.
constexpr float kQuietSystemLevel = 0.0013f;
constexpr double kPhaseTolerance = 0.05;
constexpr double kFillTolerance = 480.0;  // 10 ms
// Blocks up to a whole block late move the second-long mean fill by up to a quarter block: the
// smoothed fill of 85 ms blocks wanders that far.
constexpr double kJitteredFillTolerance = 1200.0;  // 25 ms

struct Delivery {
  std::uint32_t blockFrames;
  double rate;
};

// Both sides deliver `delivery` blocks, the tap `ppm` fast and the microphone `ppm` slow, each
// block up to one block late when `jittered`.
sim::Scenario deliveryScenario(Delivery delivery, double ppm, bool jittered) {
  sim::Scenario scenario;
  scenario.runLength = 3600s;
  const platform::Duration jitter =
      jittered ? platform::Duration(std::int64_t(1e9 * delivery.blockFrames / delivery.rate))
               : platform::Duration::zero();
  scenario.coreAudio.tapFormat = sim::floatInterleavedDescription(delivery.rate, 2);
  scenario.coreAudio.framesPerCycle = delivery.blockFrames;
  scenario.coreAudio.timing = {ppm, jitter, {}, 0};
  scenario.microphone.format = {delivery.rate, 1};
  scenario.microphone.blockFrames = delivery.blockFrames;
  scenario.microphone.timing = {-ppm, jitter, {}, 0};
  return scenario;
}

std::string caseName(Delivery delivery, double ppm, bool jittered) {
  return std::to_string(delivery.blockFrames) + "@" + std::to_string(int(delivery.rate)) + " " +
         std::to_string(int(ppm)) + " ppm" + (jittered ? " jittered" : "");
}

// How far a side's smoothed fill moves.
struct SideWatch {
  Spread fill;
  void look(const SteeredRingReader& reader) { fill.add(reader.fill()); }
};

const Delivery kDeliveries[] = {{333, 48000.0},  {480, 48000.0},  {512, 48000.0}, {1024, 48000.0},
                                {4096, 48000.0}, {4410, 44100.0}, {4800, 48000.0}};
// Windows of ToneWindows: 100 ms for a frequency, and 2 s from a side's first sample before its
// frequency is judged.
constexpr std::size_t kFrequencyWindows = 10;
constexpr std::size_t kSettleWindows = 200;
constexpr double kFrequencyTolerancePpm = 30.0;

// The worst distance, in ppm, of the tone's frequency in any 100 ms from 2 s after `audible` on
// from the frequency its device's clock gave it.
double worstFrequencyError(const ToneWindows& tone, std::size_t audible, double clockPpm) {
  double worst = 0.0;
  for (const double offset : tone.frequencyOffsets(audible + kSettleWindows, kFrequencyWindows)) {
    worst = std::max(worst, std::fabs(offset * 1e6 - clockPpm));
  }
  return worst;
}
const double kOffsets[] = {-500.0, -100.0, 0.0, 100.0, 500.0};

// Every block size against every clock offset, with and without jitter of up to one block: once a
// side's first sample is out, its tone never slips; from 2 s after it, the tone's frequency in
// every 100 ms stays within 30 ppm of the one its device's clock gave it (the ratio follows the
// clock and holds still); from 10 s on its fill holds within 10 ms (25 ms for jittered blocks,
// whose late ones move the second-long mean fill).
TEST(ContinuousTimelineTest, NoSideEverSlipsAndEachHoldsItsClockAndFill) {
  double worstJitteredFillMove = 0.0;
  for (const Delivery delivery : kDeliveries) {
    double worstSystemFrequency = 0.0;
    double worstMicFrequency = 0.0;
    for (const double ppm : kOffsets) {
      for (const bool jittered : {false, true}) {
        const std::string name = caseName(delivery, ppm, jittered);
        sim::Scenario scenario = deliveryScenario(delivery, ppm, jittered);
        scenario.coreAudio.signal = sim::Signal::tone(kSystemToneHz, kQuietSystemLevel);
        scenario.microphone.signal = sim::Signal::tone(kMicToneHz, 0.5f);
        RecordingRun run(scenario);
        ToneWindows left(kSystemToneHz);
        ToneWindows right(kMicToneHz);
        run.start([&](double l, double r) {
          left.add(l);
          right.add(r);
        });
        SideWatch system;
        SideWatch mic;
        for (int second = 1; second <= 20; ++second) {
          run.runFor(1s);
          if (second < 10) continue;
          system.look(run.recorder().systemReader);
          mic.look(run.recorder().micReader);
        }
        const auto leftFrom = left.firstAudible(kQuietSystemLevel / 2);
        const auto rightFrom = right.firstAudible(0.25);
        ASSERT_TRUE(leftFrom && rightFrom) << name;
        EXPECT_EQ(left.slips(*leftFrom, kPhaseTolerance), std::vector<std::size_t>{}) << name;
        EXPECT_EQ(right.slips(*rightFrom, kPhaseTolerance), std::vector<std::size_t>{}) << name;
        const double systemFrequency = worstFrequencyError(left, *leftFrom, ppm);
        const double micFrequency = worstFrequencyError(right, *rightFrom, -ppm);
        EXPECT_LE(systemFrequency, kFrequencyTolerancePpm) << name;
        EXPECT_LE(micFrequency, kFrequencyTolerancePpm) << name;
        worstSystemFrequency = std::max(worstSystemFrequency, systemFrequency);
        worstMicFrequency = std::max(worstMicFrequency, micFrequency);
        const double tolerance = jittered ? kJitteredFillTolerance : kFillTolerance;
        EXPECT_LE(system.fill.width(), tolerance) << name;
        EXPECT_LE(mic.fill.width(), tolerance) << name;
        if (jittered) {
          worstJitteredFillMove =
              std::max({worstJitteredFillMove, system.fill.width(), mic.fill.width()});
        }
        EXPECT_TRUE(run.warnings().empty()) << name << ": " << run.warnings().front();
      }
    }
    std::printf("%u@%d: worst frequency error from 2 s on: system %.2f ppm, microphone %.2f ppm\n",
                delivery.blockFrames, int(delivery.rate), worstSystemFrequency, worstMicFrequency);
  }
  std::printf("worst jittered fill move: %.1f ms\n", worstJitteredFillMove / 48.0);
}

// Latency per block size, device sample to standard output, with the clocks 500 ppm apart and
// blocks up to one block late: bounded, and printed for the record.
TEST(ContinuousTimelineTest, LatencyIsBoundedPerBlockSize) {
  for (const Delivery delivery : kDeliveries) {
    const auto latencies =
        clickLatencies(deliveryScenario(delivery, 500.0, true), std::chrono::seconds(40));
    const Spread system = spreadFrom(latencies.system, 10.0);
    const Spread mic = spreadFrom(latencies.mic, 10.0);
    const std::string name = caseName(delivery, 500.0, true);
    ASSERT_GT(system.highest, 0.0) << name;
    ASSERT_GT(mic.highest, 0.0) << name;
    // The priming level (a tick and two blocks), the block a sample waits in before it is
    // delivered, and 40 ms for the resamplers, the tick's phase and the 2 ms margin.
    const double bound = 0.02 + 3.0 * delivery.blockFrames / delivery.rate + 0.04;
    EXPECT_LE(system.highest, bound) << name;
    EXPECT_LE(mic.highest, bound) << name;
    std::printf("%-28s latency system %.1f..%.1f ms, microphone %.1f..%.1f ms\n", name.c_str(),
                system.lowest * 1e3, system.highest * 1e3, mic.lowest * 1e3, mic.highest * 1e3);
  }
}

// A side whose device stalls for 300 ms runs dry, then gets the backlog at once: the excess is
// dropped once with one WARNING, and latency is back where it was within 30 s. The same for each
// source: the process tap, the microphone and the capture stream (on 14.1).
TEST(ContinuousTimelineTest, AStallsBacklogIsDroppedOnceAndLatencyReturns) {
  enum class Stalling { tap, microphone, captureStream };
  for (const Stalling stalling : {Stalling::tap, Stalling::microphone, Stalling::captureStream}) {
    sim::Scenario scenario = deliveryScenario({512, 48000.0}, 100.0, false);
    scenario.screenCapture.timing = {-100.0, {}, {}, 0};
    const std::vector<sim::DeviceStall> stall{{15s, 300ms}};
    switch (stalling) {
      case Stalling::tap:
        scenario.coreAudio.timing.stalls = stall;
        break;
      case Stalling::microphone:
        scenario.microphone.timing.stalls = stall;
        break;
      case Stalling::captureStream:
        scenario.osVersion = {14, 1, 0};
        scenario.screenCapture.timing.stalls = stall;
        break;
    }
    const bool mic = stalling == Stalling::microphone;
    std::vector<std::string> warnings;
    const auto latencies = clickLatencies(scenario, 50s, &warnings);
    const auto& side = mic ? latencies.mic : latencies.system;
    const Spread before = spreadFrom(side, 5.0, 15.0);
    const Spread after = spreadFrom(side, 15.3 + 30.0);
    const std::string name = std::to_string(int(stalling));
    ASSERT_GT(after.highest, 0.0) << name;
    EXPECT_LE(std::max(after.highest - before.lowest, before.highest - after.lowest), 0.010)
        << name;
    ASSERT_EQ(warnings.size(), 1u) << name;
    EXPECT_NE(warnings[0].find(mic ? "of microphone backlog" : "of system audio backlog"),
              std::string::npos)
        << warnings[0];
    std::printf("stall %s: latency %.1f..%.1f ms before, %.1f..%.1f ms from 30 s after; %s",
                name.c_str(), before.lowest * 1e3, before.highest * 1e3, after.lowest * 1e3,
                after.highest * 1e3, warnings[0].c_str());
  }
}

// A device restarts mid-recording (the tap for a new format, the microphone's engine for a new
// route), so the audio of the block under way is lost, while blocks come up to one block late: its
// side breaks where the restart happened and nowhere in the tone that follows (the loss must not
// stay behind as a deficit that eats the margin for late blocks), and its fill comes back to its
// target. Once to another rate and once to the same one, at moments that lose from a little to
// most of a 20 ms block.
TEST(ContinuousTimelineTest, ADeviceRestartBreaksItsSideOnlyWhereItHappens) {
  constexpr Delivery kServerBlocks{960, 48000.0};  // what a sound server delivers
  constexpr auto kChangeAt = 10s;
  for (const bool mic : {false, true}) {
    for (const double rate : {44100.0, 48000.0}) {
      for (const auto into : {1ms, 3ms, 8ms, 13ms, 18ms}) {
        const std::string name = std::string(mic ? "microphone, " : "tap, ") +
                                 std::to_string(int(rate)) + " Hz, " +
                                 std::to_string(into.count()) + " ms after 10 s";
        sim::Scenario scenario = deliveryScenario(kServerBlocks, 100.0, true);
        scenario.coreAudio.signal = sim::Signal::tone(kSystemToneHz, kQuietSystemLevel);
        scenario.microphone.signal = sim::Signal::tone(kMicToneHz, 0.5f);
        if (mic) {
          scenario.microphone.configurationChanges = {{kChangeAt + into, {{rate, 1}}}};
        } else {
          scenario.coreAudio.formatChanges = {
              {kChangeAt + into, sim::floatInterleavedDescription(rate, 2)}};
        }
        RecordingRun run(scenario);
        ToneWindows tone(mic ? kMicToneHz : kSystemToneHz);
        run.start([&](double l, double r) { tone.add(mic ? r : l); });
        SideWatch side;
        for (int second = 1; second <= 40; ++second) {
          run.runFor(1s);
          if (second >= 25) side.look(mic ? run.recorder().micReader : run.recorder().systemReader);
        }
        // 10 ms windows; the break and the priming after it are over within half a second.
        const std::size_t afterTheRestart = std::size_t(kChangeAt / 10ms) + 50;
        EXPECT_EQ(tone.slips(afterTheRestart, kPhaseTolerance), std::vector<std::size_t>{}) << name;
        EXPECT_LE(side.fill.width(), kJitteredFillTolerance) << name;
        EXPECT_TRUE(run.warnings().empty()) << name << ": " << run.warnings().front();
      }
    }
  }
}

}  // namespace
}  // namespace vellumor
