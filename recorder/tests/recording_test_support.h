#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "entry/entry.h"
#include "platform/sim/sim_world.h"

namespace vellumor::testing {

// The tool run end to end on a simulated Mac, with no arguments (recording mode).
inline sim::RunResult recordOn(sim::SimWorld& world) {
  return world.run([&world] {
    runEntry(world.platform(), {"vellumor-audio-capture"},
             productionModeRoutines(world.platform()));
  });
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> linesWithout(const std::string& text, const std::string& prefix) {
  auto lines = linesOf(text);
  std::erase_if(lines, [&](const std::string& line) { return line.starts_with(prefix); });
  return lines;
}

// One channel (0 left, 1 right) of the s16le stereo stream, scaled back to [-1, 1).
inline std::vector<float> channelOf(const std::string& pcm, int channel) {
  std::vector<float> samples;
  for (std::size_t offset = std::size_t(channel) * 2; offset + 2 <= pcm.size(); offset += 4) {
    std::int16_t value = 0;
    std::memcpy(&value, pcm.data() + offset, sizeof value);
    samples.push_back(float(value) / 32768.0f);
  }
  return samples;
}

}  // namespace vellumor::testing
