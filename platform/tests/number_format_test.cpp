/*
 * Pins the exact text of formatShortest and formatFixed with tables of values. The shortest form
 * depends on the magnitude and on whether the value is a float or a double; the fixed form depends
 * on the number of decimals asked for.
 */
#include "platform/number_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace vellumor::platform {
namespace {

TEST(NumberFormatTest, ShortestTextFollowsThePresentationRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Positional text keeps a decimal part even for whole numbers, and 0.0001 is the smallest
  // magnitude here written that way. Exponents have at least two digits. The sign survives on zero
  // and infinity but is dropped from nan.
  const struct {
    double value;
    const char* text;
  } doubles[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {48000.0, "48000.0"},
      {44100.0, "44100.0"},
      {0.5, "0.5"},
      {-0.25, "-0.25"},
      {123.456, "123.456"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {5e-05, "5e-05"},
      {1e-05, "1e-05"},
      {3.5e-06, "3.5e-06"},
      {1e-300, "1e-300"},
      {16777216.0, "16777216.0"},  // 2^24, the last positional magnitude
      {16777217.0, "1.6777217e+07"},
      {-16777218.0, "-1.6777218e+07"},
      {1e20, "1e+20"},
      {nan, "nan"},
      {-nan, "nan"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : doubles) EXPECT_EQ(formatShortest(c.value), c.text) << c.text;

  // Floats print their own shortest digits, not those of the widened double.
  const struct {
    // Has to stay a float: 0.1f widened to double would print as 0.10000000149011612.
    float value;
    const char* text;
  } floats[] = {
      {0.0f, "0.0"},
      {0.1f, "0.1"},
      {0.7071068f, "0.7071068"},
      {1.0f, "1.0"},
      {0.0001f, "0.0001"},
      {5e-05f, "5e-05"},
      {3.5e-06f, "3.5e-06"},
      {48000.0f, "48000.0"},
      {3e+38f, "3e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : floats) EXPECT_EQ(formatShortest(c.value), c.text) << c.text;
}

TEST(NumberFormatTest, FixedTextMatchesPrintfPrecision) {
  // Rounding may carry into new digits, as 99.999 becomes 100.00, and a negative value rounded to
  // zero keeps its sign. With 0 decimals the point goes too, and large values never turn to
  // exponents.
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {0.5, 4, "0.5000"},
      {0.0, 4, "0.0000"},
      {0.123456, 4, "0.1235"},
      {1.23456, 2, "1.23"},
      {-0.004, 2, "-0.00"},
      {2.675, 2, "2.67"},  // the double just below 2.675
      {99.999, 2, "100.00"},
      {1e10, 4, "10000000000.0000"},
      {7.0, 0, "7"},
      {std::numeric_limits<double>::quiet_NaN(), 4, "nan"},
      {std::numeric_limits<double>::infinity(), 2, "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFixed(c.value, c.decimals), c.text) << c.text;
}

}  // namespace
}  // namespace vellumor::platform
