// Resamples raw float32 mono from standard input to standard output through the stream's own 3:1
// decimator, in the 960-frame chunks the stream uses, so external resamplers can be measured on the
// same signal. Usage: resample_stdin 48000 16000 (the one conversion the stream makes)
#include <cstdio>
#include <string_view>
#include <vector>

#include "pipeline/third_rate_decimator.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "48000" || std::string_view(argv[2]) != "16000") {
    std::fprintf(stderr, "usage: %s 48000 16000\n", argv[0]);
    return 2;
  }
  constexpr std::size_t kChunkFrames = 960;
  vellumor::ThirdRateDecimator decimator;
  std::vector<float> samples(kChunkFrames), output(kChunkFrames / 3 + 1);
  std::size_t framesRead = 0;
  while ((framesRead = std::fread(samples.data(), sizeof(float), kChunkFrames, stdin)) > 0) {
    const std::size_t produced = decimator.process(std::span(samples).first(framesRead), output);
    std::fwrite(output.data(), sizeof(float), produced, stdout);
  }
  return 0;
}
