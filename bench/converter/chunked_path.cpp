/*
 * Runs a generated signal through three resampling paths, one chunk at a time, and measures what
 * comes out. Each path builds its converter or decimator once, outside the loop, so the filter
 * state carries over from chunk to chunk as in a continuous stream. The results are doubles on the
 * scale of the float input, whatever the sample type, so the paths can be compared directly.
 * fitSine() and rms() then reduce such a result to a few numbers, skipping the samples before
 * `from`.
 */
#include "bench/converter/chunked_path.h"

#include <cmath>
#include <numbers>

#include "pipeline/stream_decimator.h"
#include "pipeline/third_rate_decimator.h"
#include "platform/audio/audio_converter.h"
#include "platform/audio/input_supply.h"

namespace vellumor::bench {

using platform::AudioFormat;
using platform::PcmBuffer;

namespace {

constexpr std::uint32_t kChunkFrames = 960;

double sampleOf(const PcmBuffer& buffer, std::uint32_t frame) {
  // Stepping by the stride stays on channel 0 even when the channels are interleaved.
  const std::size_t index = std::size_t(frame) * buffer.stride();
  if (buffer.floatChannelData() != nullptr) return buffer.floatChannelData()[0][index];
  // Brings 16-bit samples to the float scale: 16384 becomes 0.5.
  return buffer.int16ChannelData()[0][index] / 32768.0;
}

// Fills `chunk` (both planes) with chunk number `c` of the signal.
void fillChunk(const Signal& signal, std::uint64_t c, PcmBuffer& chunk) {
  for (std::uint32_t f = 0; f < kChunkFrames; ++f) {
    // The index runs on across chunks (chunk 2 starts at frame 1920), so the signal has no phase
    // jump at a chunk boundary.
    const float value = signal(c * kChunkFrames + f);
    chunk.floatChannelData()[0][f] = value;
    chunk.floatChannelData()[1][f] = value;
  }
  chunk.setFrameLength(kChunkFrames);
}

const AudioFormat kChunkFormat = AudioFormat::standard(48000, 2);

}  // namespace

std::vector<double> convertInChunks(const Signal& signal, std::uint32_t chunks,
                                    const AudioFormat& to) {
  auto converter = platform::AudioConverter::create(kChunkFormat, to);
  auto chunk = PcmBuffer::create(kChunkFormat, kChunkFrames);
  // For 16000 Hz this is 960 * 16000 / 48000 = 320 frames, with no headroom.
  const auto capacity = std::uint32_t(kChunkFrames * to.sampleRate() / kChunkFormat.sampleRate());
  auto output = PcmBuffer::create(to, capacity);

  std::vector<double> result;
  for (std::uint64_t c = 0; c < chunks; ++c) {
    fillChunk(signal, c, *chunk);
    std::optional<platform::Error> error;
    converter->convert(*output, error, platform::handOverOnce(*chunk));
    for (std::uint32_t f = 0; f < output->frameLength(); ++f)
      result.push_back(sampleOf(*output, f));
  }
  return result;
}

std::vector<double> decimateInChunks(const Signal& signal, std::uint32_t chunks) {
  ThirdRateDecimator decimator;
  auto chunk = PcmBuffer::create(kChunkFormat, kChunkFrames);
  std::vector<float> output(kChunkFrames / 3);
  std::vector<double> result;
  for (std::uint64_t c = 0; c < chunks; ++c) {
    fillChunk(signal, c, *chunk);
    const std::size_t produced =
        decimator.process(std::span(chunk->floatChannelData()[0], kChunkFrames), output);
    result.insert(result.end(), output.begin(), output.begin() + std::ptrdiff_t(produced));
  }
  return result;
}

std::vector<double> streamInChunks(const Signal& signal, std::uint32_t chunks) {
  StreamDecimator decimator;
  auto chunk = PcmBuffer::create(kChunkFormat, kChunkFrames);
  std::vector<double> result;
  for (std::uint64_t c = 0; c < chunks; ++c) {
    fillChunk(signal, c, *chunk);
    const auto samples = decimator.process(*chunk);
    // The frames are interleaved stereo, so a step of 2 takes the first sample of each pair.
    for (std::size_t f = 0; f < samples.size(); f += 2) result.push_back(samples[f] / 32768.0);
  }
  return result;
}

// Solves the 2x2 normal equations for a * sin + b * cos. Having both terms lets the fit absorb any
// phase, so a path's delay does not affect the amplitude hypot(a, b). `from` must be below
// samples.size(), and `hz` must not be a multiple of half the rate: the sine vanishes there and
// `det` with it.
SineFit fitSine(const std::vector<double>& samples, double hz, double rate, std::size_t from) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  const double step = 2.0 * std::numbers::pi * hz / rate;
  for (std::size_t i = from; i < samples.size(); ++i) {
    const double s = std::sin(step * double(i)), c = std::cos(step * double(i));
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += samples[i] * s;
    yc += samples[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double residual = 0;
  for (std::size_t i = from; i < samples.size(); ++i) {
    const double e = samples[i] - a * std::sin(step * double(i)) - b * std::cos(step * double(i));
    residual += e * e;
  }
  return {std::hypot(a, b), std::sqrt(residual / double(samples.size() - from))};
}

double rms(const std::vector<double>& samples, std::size_t from) {
  double sum = 0;
  for (std::size_t i = from; i < samples.size(); ++i) sum += samples[i] * samples[i];
  return std::sqrt(sum / double(samples.size() - from));
}

}  // namespace vellumor::bench
