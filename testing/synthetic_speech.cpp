/*
 * Turns fixed English sentences into test audio. renderSpeech has espeak-ng write a temporary WAV
 * file, reads its samples back, converts them to 48000 Hz and scales the peak to 0.5. The two
 * talkers keep their rendering in function statics, and talkOver loops such a signal over a
 * stretch of silence. A failed rendering travels through all of this as an empty vector, so
 * callers check for emptiness.
 */
#include "testing/synthetic_speech.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/audio/rate_converter.h"

namespace vellumor::test {

namespace {

// espeak-ng writes 16-bit mono WAV at this rate.
constexpr double kSpeechFileRate = 22050.0;
constexpr double kTargetRate = 48000.0;

// Walks the chunks that follow the 12-byte RIFF header, each a 4-byte tag and a 4-byte size, until
// it meets "data". A file without that chunk, or an empty one, gives no samples.
std::vector<float> readWavSamples(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, &bytes[at + 4], 4);
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      // A writer that streams to a pipe leaves the size open: take what is there.
      const std::size_t end = std::min(bytes.size(), at + 8 + std::size_t(size));
      // A data chunk at byte 36 of a 1044-byte file gives (1044 - 36 - 8) / 2 = 500 samples; an
      // odd last byte is dropped.
      std::vector<float> samples((end - at - 8) / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t value = 0;
        std::memcpy(&value, &bytes[at + 8 + 2 * i], 2);
        samples[i] = float(value) / 32768.0f;
      }
      return samples;
    }
    at += 8 + size;
  }
  return {};
}

std::vector<float> toTargetRate(const std::vector<float>& input) {
  auto converter = platform::RateConverter::create(1, kSpeechFileRate, kTargetRate);
  std::vector<float> padded(input);
  // The zeros push the end of the speech out of the converter, which holds back inputLatency()
  // frames.
  padded.resize(input.size() + converter->inputLatency(), 0.0f);
  std::vector<float> output(std::size_t(double(padded.size()) * kTargetRate / kSpeechFileRate) +
                            64);
  const auto progress = converter->process(padded.data(), std::uint32_t(padded.size()),
                                           output.data(), std::uint32_t(output.size()));
  // A failed conversion ends as an empty vector, and the delay below is then capped to 0.
  output.resize(progress ? progress->framesProduced : 0);
  // Drop the converter's delay so the speech starts where the text does.
  const auto delay = std::min<std::size_t>(
      output.size(),
      std::size_t(double(converter->inputLatency()) * kTargetRate / kSpeechFileRate));
  output.erase(output.begin(), output.begin() + std::ptrdiff_t(delay));
  return output;
}

}  // namespace

std::vector<float> renderSpeech(const std::string& voice, const std::string& text) {
  char path[] = "/tmp/vellumor-speech-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  const std::string command =
      "espeak-ng -v " + voice + " -s 160 -w " + path + " \"" + text + "\" >/dev/null 2>&1";
  std::vector<float> samples;
  // A failing command leaves `samples` empty, and the temporary file is removed either way.
  if (std::system(command.c_str()) == 0) samples = toTargetRate(readWavSamples(path));
  std::remove(path);
  float peak = 0.0f;
  for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
  // Silence and a failed rendering both have peak 0 and skip the division.
  if (peak > 0.0f) {
    for (float& sample : samples) sample *= 0.5f / peak;
  }
  return samples;
}

const std::vector<float>& farTalker() {
  // Rendered on the first call; a failure is kept too, so later calls return the same empty
  // vector.
  static const std::vector<float> speech = renderSpeech(
      "en-us",
      "The quarterly numbers look better than we expected, but the shipping delays in the "
      "northern region are still a concern for the whole team. We should talk about the budget "
      "for next year before the meeting ends.");
  return speech;
}

const std::vector<float>& nearTalker() {
  static const std::vector<float> speech = renderSpeech(
      "en-gb+f3",
      "I agree with that, and I think we need to move the launch date by two weeks so that the "
      "testing can finish properly without any rush.");
  return speech;
}

std::vector<float> talkOver(const std::vector<float>& speech, double seconds, float scale,
                            double fromSeconds) {
  std::vector<float> out(std::size_t(seconds * kTargetRate), 0.0f);
  const auto start = std::size_t(fromSeconds * kTargetRate);
  // The emptiness test keeps the modulo from dividing by zero, and a start beyond the end leaves
  // pure silence.
  for (std::size_t i = start; i < out.size() && !speech.empty(); ++i) {
    out[i] = scale * speech[(i - start) % speech.size()];
  }
  return out;
}

}  // namespace vellumor::test
