#pragma once

#include <string>

namespace vellumor::platform {

// The shortest decimal text that reads back as the same value. Positional with at least one digit
// after the point (0.0, 0.5, 48000.0, 0.0001) for magnitudes from 0.0001 up to 2^24; otherwise one
// digit, the rest after a point, "e", a sign and at least two exponent digits (5e-05, 3.5e-06);
// "nan", "inf" and "-inf" for the special values.
std::string formatShortest(float value);
std::string formatShortest(double value);

// printf-style fixed notation with `decimals` digits after the point ("%.4f", "%.2f").
std::string formatFixed(double value, int decimals);

}  // namespace vellumor::platform
