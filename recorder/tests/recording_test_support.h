/*
 * Helpers that drop log lines by prefix and take one channel out of the recorded PCM, so that
 * tests can compare text and samples directly.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/text_lines.h"
#include "testing/tool_on_sim.h"

namespace vellumor::test {

inline std::vector<std::string> linesWithout(const std::string& text, const std::string& prefix) {
  auto lines = linesOf(text);
  std::erase_if(lines, [&](const std::string& line) { return line.starts_with(prefix); });
  return lines;
}

// One channel (0 left, 1 right) of the s16le stereo stream, scaled back to [-1, 1).
inline std::vector<float> channelOf(const std::string& pcm, int channel) {
  std::vector<float> samples;
  // A stereo frame is 4 bytes, so channel 1 is read at offsets 2, 6, 10 and so on. An incomplete
  // sample at the end is left out.
  for (std::size_t offset = std::size_t(channel) * 2; offset + 2 <= pcm.size(); offset += 4) {
    std::int16_t value = 0;
    std::memcpy(&value, pcm.data() + offset, sizeof value);
    samples.push_back(float(value) / 32768.0f);
  }
  return samples;
}

}  // namespace vellumor::test
