#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

namespace vellumor::test {

// The rate of the tool's output, the stream ToneWindows takes apart.
inline constexpr double kToneWindowsRate = 16000.0;

// One tone's fit over successive 10 ms windows of one output channel: y = a cos(wt) + b sin(wt)
// by least squares, so the phase is exact for a pure tone whatever the window holds. A spliced
// stretch of zeros, a lost or a repeated sample moves the phase of every later window, and breaks
// the fit of the window it falls in.
class ToneWindows {
 public:
  static constexpr std::size_t kWindow = 160;

  explicit ToneWindows(double toneHz)
      : omega_(2.0 * std::numbers::pi * toneHz / kToneWindowsRate) {}

  void add(double sample) {
    const double angle = omega_ * double(frames_ % kWindow);
    sums_.cc += std::cos(angle) * std::cos(angle);
    sums_.ss += std::sin(angle) * std::sin(angle);
    sums_.cs += std::cos(angle) * std::sin(angle);
    sums_.yc += sample * std::cos(angle);
    sums_.ys += sample * std::sin(angle);
    sums_.yy += sample * sample;
    if (++frames_ % kWindow == 0) closeWindow();
  }

  struct Window {
    double amplitude;
    double phase;          // of the window's first frame
    double residualShare;  // unexplained energy over the window's energy
  };
  const std::vector<Window>& windows() const { return windows_; }

  // The first window from which the tone has been audible for `settle` windows.
  std::optional<std::size_t> firstAudible(double amplitude, std::size_t settle = 2) const {
    for (std::size_t w = 0; w < windows_.size(); ++w) {
      if (windows_[w].amplitude > amplitude) return w + settle;
    }
    return std::nullopt;
  }

  // Windows from `from` on whose phase moved by more than `tolerance` against the tone's own
  // advance, or that the tone does not explain.
  std::vector<std::size_t> slips(std::size_t from, double tolerance) const {
    std::vector<std::size_t> found;
    const double advance = omega_ * double(kWindow);
    for (std::size_t w = std::max<std::size_t>(from, 1); w < windows_.size(); ++w) {
      const double step = std::remainder(windows_[w].phase - windows_[w - 1].phase - advance,
                                         2.0 * std::numbers::pi);
      if (std::fabs(step) > tolerance || windows_[w].residualShare > 0.01) found.push_back(w);
    }
    return found;
  }

  // The tone's frequency against its own over each run of `span` windows from `from` on, as a
  // relative offset (+1e-4: 0.01 % high), from the phase it gained beyond its own advance: how a
  // listener hears the ratio a side was read at.
  std::vector<double> frequencyOffsets(std::size_t from, std::size_t span) const {
    std::vector<double> offsets;
    const double advance = omega_ * double(kWindow * span);
    for (std::size_t w = from; w + span < windows_.size(); w += span) {
      const double gained = std::remainder(windows_[w + span].phase - windows_[w].phase - advance,
                                           2.0 * std::numbers::pi);
      offsets.push_back(gained / advance);
    }
    return offsets;
  }

 private:
  struct Sums {
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0, yy = 0;
  };

  void closeWindow() {
    const double det = sums_.cc * sums_.ss - sums_.cs * sums_.cs;
    const double a = (sums_.yc * sums_.ss - sums_.ys * sums_.cs) / det;
    const double b = (sums_.ys * sums_.cc - sums_.yc * sums_.cs) / det;
    const double explained = a * sums_.yc + b * sums_.ys;
    windows_.push_back({std::hypot(a, b), std::atan2(-b, a),
                        sums_.yy > 0 ? (sums_.yy - explained) / sums_.yy : 0.0});
    sums_ = {};
  }

  double omega_;
  std::uint64_t frames_ = 0;
  Sums sums_;
  std::vector<Window> windows_;
};

}  // namespace vellumor::test
