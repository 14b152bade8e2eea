#pragma once

#include <cstdint>
#include <optional>

namespace vellumor {

// A device's clock against the host's, from the capture times its samples are stamped with: a
// least-squares line through (host time, sample position), weighed against what was known before
// by how tightly the stamps fit it. Stamps that a device takes from its own clock fit a line to
// within nanoseconds, so a handful of blocks fixes the clock to a fraction of a ppm whatever the
// blocks' size or the jitter of their delivery; stamps taken on arrival scatter by a delivery's
// jitter, and the estimate leaves the earlier one only as fast as they average out.
//
// Offsets are relative: +1e-4 means the device captures 1.0001 nominal samples per host second.
// Pure arithmetic.
class DeviceClockFit {
 public:
  explicit DeviceClockFit(double nominalRate) : rate_(nominalRate) {}

  // Forgets the stamps: `prior`, known to within `priorDeviation`, stands until stamps outweigh it.
  void restart(double prior, double priorDeviation);
  // The sample at `position` was captured at `hostSeconds`.
  void add(double hostSeconds, double position);

  double offset() const;
  // The standard deviation of offset().
  double deviation() const;
  // Where the device's samples stood at `hostSeconds` by the fitted line; nothing before a stamp.
  std::optional<double> positionAt(double hostSeconds) const;

 private:
  // The stamps' own estimate and its variance, once there are enough of them to say how they
  // scatter; nothing before.
  struct Estimate {
    double offset;
    double variance;
  };
  std::optional<Estimate> fromStamps() const;

  const double rate_;
  double prior_ = 0.0;
  double priorVariance_ = 1.0;
  // Running means and co-moments (Welford) of x = seconds since the first stamp and
  // y = samples beyond the nominal rate since then.
  std::int64_t count_ = 0;
  double firstSeconds_ = 0.0;
  double firstPosition_ = 0.0;
  double meanX_ = 0.0;
  double meanY_ = 0.0;
  double xx_ = 0.0;
  double xy_ = 0.0;
  double yy_ = 0.0;
};

}  // namespace vellumor
