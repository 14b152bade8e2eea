#include "platform/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vellumor::platform {

namespace {

// Largest magnitude still written positionally: every integer up to it is exact in a float.
constexpr double kPositionalLimit = 16777216.0;  // 2^24
constexpr int kSmallestPositionalExponent = -4;

template <typename T>
std::string shortest(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  char buffer[64];
  const std::string scientific(
      buffer,
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr);
  const int exponent = std::atoi(scientific.c_str() + scientific.find('e') + 1);
  const bool positional = value == 0 || (exponent >= kSmallestPositionalExponent &&
                                         std::fabs(double(value)) <= kPositionalLimit);
  if (!positional) return scientific;

  std::string text(
      buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string formatShortest(float value) { return shortest(value); }

std::string formatShortest(double value) { return shortest(value); }

std::string formatFixed(double value, int decimals) {
  // Room for the largest double's 309 integer digits, a sign, the point and the decimals.
  std::string buffer(320 + std::size_t(std::max(decimals, 0)), '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, std::max(decimals, 0));
  buffer.resize(std::size_t(result.ptr - buffer.data()));
  return buffer;
}

}  // namespace vellumor::platform
