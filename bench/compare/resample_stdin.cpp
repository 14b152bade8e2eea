// Resamples raw float32 mono from standard input to standard output through the tool's own
// converter, in the 960-frame chunks the stream uses, so external resamplers can be measured on the
// same signal. Usage: resample_stdin <input rate> <output rate>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/audio/audio_converter.h"
#include "platform/audio/input_supply.h"

using namespace vellumor::platform;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <input rate> <output rate>\n", argv[0]);
    return 2;
  }
  const double inputRate = std::strtod(argv[1], nullptr);
  const double outputRate = std::strtod(argv[2], nullptr);
  const AudioFormat from = AudioFormat::standard(inputRate, 1);
  const AudioFormat to = AudioFormat::standard(outputRate, 1);
  auto converter = AudioConverter::create(from, to);
  if (!converter) {
    std::fprintf(stderr, "no converter for these rates\n");
    return 1;
  }
  constexpr std::uint32_t kChunkFrames = 960;
  auto chunk = PcmBuffer::create(from, kChunkFrames);
  const auto outputCapacity =
      static_cast<std::uint32_t>(kChunkFrames * outputRate / inputRate) + 32;
  auto output = PcmBuffer::create(to, outputCapacity);

  std::vector<float> samples(kChunkFrames);
  std::size_t framesRead = 0;
  while ((framesRead = std::fread(samples.data(), sizeof(float), kChunkFrames, stdin)) > 0) {
    std::copy_n(samples.data(), framesRead, chunk->floatChannelData()[0]);
    chunk->setFrameLength(static_cast<std::uint32_t>(framesRead));
    std::optional<Error> error;
    converter->convert(*output, error, handOverOnce(*chunk));
    if (error) {
      std::fprintf(stderr, "conversion failed: %s\n", error->description.c_str());
      return 1;
    }
    std::fwrite(output->floatChannelData()[0], sizeof(float), output->frameLength(), stdout);
  }
  return 0;
}
