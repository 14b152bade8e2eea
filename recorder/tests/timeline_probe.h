#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"
#include "testing/tone_windows.h"

namespace vellumor::test {

using namespace std::chrono_literals;

constexpr double kOutputRate = 16000.0;

// Positions (in output frames) of isolated clicks in one output channel: the largest magnitude of
// each burst above `threshold`, bursts at least 50 ms apart.
class ClickFinder {
 public:
  explicit ClickFinder(double threshold) : threshold_(threshold) {}

  void add(double sample, const std::function<void(std::uint64_t frame)>& found) {
    const double magnitude = std::fabs(sample);
    if (magnitude > threshold_) {
      if (!inBurst_ || magnitude > peak_) {
        peak_ = magnitude;
        peakFrame_ = frames_;
      }
      inBurst_ = true;
      lastLoud_ = frames_;
    } else if (inBurst_ && frames_ - lastLoud_ > 800) {
      inBurst_ = false;
      found(peakFrame_);
    }
    ++frames_;
  }

 private:
  double threshold_;
  std::uint64_t frames_ = 0;
  bool inBurst_ = false;
  double peak_ = 0.0;
  std::uint64_t peakFrame_ = 0;
  std::uint64_t lastLoud_ = 0;
};

// A signal of one click of `level` per second, at `offsetSeconds` into each second of the device's
// clock, for a device at `rate`.
inline sim::Signal clickEverySecond(double offsetSeconds, double rate, float level) {
  std::vector<float> samples(std::size_t(rate), 0.0f);
  samples[std::size_t(offsetSeconds * rate)] = level;
  return sim::Signal::fromSamples(std::move(samples));
}

// Splits a 16-bit stereo PCM stream, arriving in writes of any size, into frames.
class StereoFrames {
 public:
  template <typename Sink>  // void(std::int16_t left, std::int16_t right)
  void take(std::string_view bytes, Sink&& sink) {
    pending_.append(bytes);
    std::size_t offset = 0;
    for (; offset + 4 <= pending_.size(); offset += 4) {
      std::int16_t left = 0;
      std::int16_t right = 0;
      std::memcpy(&left, pending_.data() + offset, 2);
      std::memcpy(&right, pending_.data() + offset + 2, 2);
      sink(left, right);
    }
    pending_.erase(0, offset);
  }

 private:
  std::string pending_;
};

// A recorder running on a simulated Mac, its stereo output handed over frame by frame.
class RecordingRun {
 public:
  explicit RecordingRun(const sim::Scenario& scenario) : world_(scenario) {}

  using FrameSink = std::function<void(double left, double right)>;

  // Starts recording; every output frame goes to `sink`.
  void start(FrameSink sink) {
    sink_ = std::move(sink);
    world_.setOutputSink([this](int fileDescriptor, std::string_view bytes) {
      if (fileDescriptor == 1) {
        frames_.take(bytes, [this](std::int16_t left, std::int16_t right) {
          sink_(left / 32768.0, right / 32768.0);
        });
      }
      if (fileDescriptor == 2 && bytes.starts_with("WARNING:")) warnings_.emplace_back(bytes);
    });
    recorder_ = Recorder::make(world_.platform());
    recorder_->start([this](std::optional<platform::Error> error) {
      ASSERT_EQ(error, std::nullopt);
      startedAt_ = world_.now();
    });
    world_.runUntilIdle();
    ASSERT_TRUE(startedAt_.has_value());
  }

  void runFor(platform::Duration length) { world_.runFor(length); }

  Recorder& recorder() { return *recorder_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Seconds since recording started.
  double elapsed() const {
    return std::chrono::duration<double>(world_.now() - *startedAt_).count();
  }
  // The virtual host time at which output frame `frame` left: the first tick comes at the start,
  // then one 320-frame chunk every 20 ms.
  double outputTimeOf(std::uint64_t frame) const {
    return std::chrono::duration<double>(*startedAt_).count() + double(frame) / kOutputRate;
  }

 private:
  sim::SimWorld world_;
  std::shared_ptr<Recorder> recorder_;
  std::optional<platform::Duration> startedAt_;
  FrameSink sink_;
  StereoFrames frames_;
  std::vector<std::string> warnings_;
};

// Latency of a click that left at `outputTime`, captured by a device whose clock runs `ppm` off,
// clicking once a second at `offsetSeconds` of its own clock: the time since the latest such click.
inline double clickLatency(double outputTime, double ppm, double offsetSeconds) {
  const double secondsPerDeviceSecond = 1.0 / (1.0 + ppm * 1e-6);
  const double deviceTime = outputTime / secondsPerDeviceSecond - offsetSeconds;
  const double clickAt = (std::floor(deviceTime) + offsetSeconds) * secondsPerDeviceSecond;
  return outputTime - clickAt;
}

// Latency, device sample to standard output, of each side's clicks once a second.
struct ClickLatencies {
  std::vector<std::pair<double, double>> system;  // (output time, latency)
  std::vector<std::pair<double, double>> mic;
};

inline constexpr double kSystemClickAt = 0.0;
// Below the speech threshold's RMS over a chunk, so that the gate never mutes a microphone click
// however the two clocks drift against each other.
inline constexpr float kSystemClick = 0.025f;
inline constexpr double kMicClickAt = 0.7;

// Runs `scenario` for `length` with clicks on both sides and collects their latencies;
// `everySecond` (when given) looks at the recorder after each virtual second. The system side is
// the process tap, or on systems older than 14.2 the capture stream.
inline ClickLatencies clickLatencies(sim::Scenario scenario, platform::Duration length,
                                     std::vector<std::string>* warnings = nullptr,
                                     const std::function<void(Recorder&)>& everySecond = {}) {
  const bool tap = scenario.osVersion >= platform::OperatingSystemVersion{14, 2, 0};
  scenario.coreAudio.signal =
      clickEverySecond(kSystemClickAt, scenario.coreAudio.tapFormat.sampleRate, kSystemClick);
  scenario.screenCapture.signal = clickEverySecond(
      kSystemClickAt, scenario.screenCapture.bufferFormat.sampleRate, kSystemClick);
  scenario.microphone.signal =
      clickEverySecond(kMicClickAt, scenario.microphone.format.sampleRate, 0.9f);
  RecordingRun run(scenario);
  ClickLatencies latencies;
  ClickFinder left(kSystemClick / 8);
  ClickFinder right(0.1);
  const double systemPpm =
      (tap ? scenario.coreAudio.timing : scenario.screenCapture.timing).clockPpm;
  const double micPpm = scenario.microphone.timing.clockPpm;
  run.start([&](double l, double r) {
    left.add(l, [&](std::uint64_t at) {
      const double time = run.outputTimeOf(at);
      latencies.system.emplace_back(time, clickLatency(time, systemPpm, kSystemClickAt));
    });
    right.add(r, [&](std::uint64_t at) {
      const double time = run.outputTimeOf(at);
      latencies.mic.emplace_back(time, clickLatency(time, micPpm, kMicClickAt));
    });
  });
  if (everySecond) {
    for (platform::Duration ran{}; ran < length; ran += 1s) {
      run.runFor(std::min<platform::Duration>(1s, length - ran));
      everySecond(run.recorder());
    }
  } else {
    run.runFor(length);
  }
  if (warnings != nullptr) *warnings = run.warnings();
  return latencies;
}

struct Spread {
  double lowest = 1e9;
  double highest = -1e9;
  void add(double value) {
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  double width() const { return highest - lowest; }
};

// How far the two sides' latencies lie apart, each system click against the microphone click
// nearest in time, from `from` on.
inline Spread offsetSpread(const ClickLatencies& latencies, double from) {
  Spread spread;
  std::size_t mic = 0;
  for (const auto& [time, latency] : latencies.system) {
    while (mic + 1 < latencies.mic.size() && std::fabs(latencies.mic[mic + 1].first - time) <=
                                                 std::fabs(latencies.mic[mic].first - time)) {
      ++mic;
    }
    if (time >= from && mic < latencies.mic.size()) spread.add(latency - latencies.mic[mic].second);
  }
  return spread;
}

inline Spread spreadFrom(const std::vector<std::pair<double, double>>& latencies, double from,
                         double until = 1e12) {
  Spread spread;
  for (const auto& [time, latency] : latencies) {
    if (time >= from && time < until) spread.add(latency);
  }
  return spread;
}

}  // namespace vellumor::test
