/*
 * Fits a line to stamps one at a time in running sums, without storing them, and blends its slope
 * with a prior estimate. Each query works from the current sums, so it may come between any two
 * stamps.
 */
#include "pipeline/device_clock_fit.h"

#include <algorithm>
#include <cmath>

namespace vellumor {

namespace {

// Stamps scatter at least this much (a microsecond): a fit is never trusted beyond it.
constexpr double kLeastScatterSeconds = 1e-6;
// Three stamps leave one degree of freedom to judge their scatter by: too few to trust.
constexpr std::int64_t kFewestStamps = 4;

}  // namespace

void DeviceClockFit::restart(double prior, double priorDeviation) {
  prior_ = prior;
  priorVariance_ = priorDeviation * priorDeviation;
  count_ = 0;
  meanX_ = meanY_ = xx_ = xy_ = yy_ = 0.0;
}

void DeviceClockFit::add(double hostSeconds, double position) {
  if (count_ == 0) {
    firstSeconds_ = hostSeconds;
    firstPosition_ = position;
  }
  const double x = hostSeconds - firstSeconds_;
  // Only the departure from the nominal rate is fitted: at 48000 Hz, 48004.8 samples after one
  // second leave y = 4.8, an offset of 1e-4.
  const double y = position - firstPosition_ - rate_ * x;
  ++count_;
  const double dx = x - meanX_;
  const double dy = y - meanY_;
  meanX_ += dx / double(count_);
  meanY_ += dy / double(count_);
  // One factor uses the mean before this stamp, the other the mean after, so the means must be
  // updated first.
  xx_ += dx * (x - meanX_);
  xy_ += dx * (y - meanY_);
  yy_ += dy * (y - meanY_);
}

std::optional<DeviceClockFit::Estimate> DeviceClockFit::fromStamps() const {
  // Stamps sharing one host time have no spread, and the slope would divide by zero.
  if (count_ < kFewestStamps || xx_ <= 0.0) return std::nullopt;
  const double slope = xy_ / xx_;
  const double leastScatter = kLeastScatterSeconds * rate_;
  const double scatter =
      std::max((yy_ - slope * xy_) / double(count_ - 2), leastScatter * leastScatter);
  return Estimate{slope / rate_, scatter / xx_ / (rate_ * rate_)};
}

double DeviceClockFit::offset() const {
  const auto stamps = fromStamps();
  if (!stamps) return prior_;
  // Each estimate is weighted by the other's variance, so the tighter one counts more.
  return (prior_ * stamps->variance + stamps->offset * priorVariance_) /
         (stamps->variance + priorVariance_);
}

double DeviceClockFit::deviation() const {
  const auto stamps = fromStamps();
  if (!stamps) return std::sqrt(priorVariance_);
  return std::sqrt(stamps->variance * priorVariance_ / (stamps->variance + priorVariance_));
}

std::optional<double> DeviceClockFit::positionAt(double hostSeconds) const {
  if (count_ == 0) return std::nullopt;
  const double x = hostSeconds - firstSeconds_;
  // The line runs through the stamps' mean with the blended slope; after one stamp that slope is
  // the prior's.
  return firstPosition_ + rate_ * x + meanY_ + offset() * rate_ * (x - meanX_);
}

}  // namespace vellumor
