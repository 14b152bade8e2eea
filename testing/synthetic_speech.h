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

// `speech` at 48000 Hz from `fromSeconds` on, looped and scaled, `seconds` long in all; silence
// before.
std::vector<float> talkOver(const std::vector<float>& speech, double seconds, float scale = 1.0f,
                            double fromSeconds = 0.0);

}  // namespace vellumor::test
