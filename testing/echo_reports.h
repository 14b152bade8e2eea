#pragma once

#include <string>
#include <vector>

#include "testing/text_lines.h"

namespace vellumor::test {

// The echo's delay in each of the canceller's report lines on `standardError`, in milliseconds:
// the k-th (from 0) ends the output's second k + 1.
inline std::vector<double> reportedEchoDelaysMs(const std::string& standardError) {
  const std::string prefix = "DEBUG: Echo canceller - delay: ";
  std::vector<double> delays;
  for (const auto& line : linesOf(standardError)) {
    if (line.rfind(prefix, 0) == 0) delays.push_back(std::stod(line.substr(prefix.size())));
  }
  return delays;
}

// The delay in the last report line; -1 without one.
inline double reportedEchoDelayMs(const std::string& standardError) {
  const auto delays = reportedEchoDelaysMs(standardError);
  return delays.empty() ? -1.0 : delays.back();
}

}  // namespace vellumor::test
