#pragma once

#include <string>
#include <vector>

namespace vellumor::test {

// Speech rendered by espeak-ng at test time: mono float at 48000 Hz, peak 0.5. Empty when
// espeak-ng is missing or fails.
std::vector<float> renderSpeech(const std::string& voice, const std::string& text);

// Two talkers of different voices for echo tests: the far side (played on the speakers) and the
// near side (the user at the microphone). Rendered once per test process.
const std::vector<float>& farTalker();
const std::vector<float>& nearTalker();

}  // namespace vellumor::test
