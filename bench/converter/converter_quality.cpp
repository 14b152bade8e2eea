// Prints the quality of the stream's 48000 -> 16000 conversion in 960-frame chunks, through the
// stream's 3:1 decimator and, for comparison, through the general converter (speexdsp, quality 8):
// each once into float (the filter alone) and once into the 16-bit stream format.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

#include "bench/converter/chunked_path.h"

namespace {

using vellumor::bench::convertInChunks;
using vellumor::bench::fitSine;
using vellumor::bench::Signal;
using vellumor::platform::AudioFormat;
using vellumor::platform::SampleType;

// 100 chunks are 2 s of input, or about 32000 output frames, which leaves some 30000 to measure
// after settling.
constexpr std::uint32_t kChunks = 100;
constexpr std::size_t kSettleFrames = 2000;  // past the filter's onset transient
constexpr double kAmplitude = 0.5;           // -6 dBFS

// Computes in double and narrows only the final value, so that rounding of the phase does not add
// to the measured noise.
auto tone(double hz) {
  return [hz](std::uint64_t frame) {
    return float(kAmplitude * std::sin(2.0 * std::numbers::pi * hz * double(frame) / 48000.0));
  };
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

// A conversion path: the 16000 Hz output of `chunks` 960-frame chunks of a signal.
using Path = std::function<std::vector<double>(const Signal& signal, std::uint32_t chunks)>;

// The path holds its own copy of `to`, so it does not depend on the caller's format staying alive.
Path converterInto(const AudioFormat& to) {
  return [to](const Signal& signal, std::uint32_t chunks) {
    return convertInChunks(signal, chunks, to);
  };
}

// Starts `convert` afresh for every tone, so no filter state leaks from one measurement into the
// next.
void report(const char* title, const Path& convert) {
  std::printf("%s\n", title);

  double lowest = 1e9, highest = -1e9;
  // Steps by 20 Hz up to 100 Hz and by 100 Hz from there: 20, 40, 60, 80, 100, 200 and so on, 74
  // tones in all.
  for (double hz = 20; hz <= 7000; hz = hz < 100 ? hz + 20 : hz + 100) {
    const auto out = convert(tone(hz), kChunks);
    const double gain = db(fitSine(out, hz, 16000, kSettleFrames).amplitude / kAmplitude);
    lowest = std::min(lowest, gain);
    highest = std::max(highest, gain);
  }
  std::printf("  passband ripple 20 Hz - 7 kHz: %.5f dB (gain %.5f .. %.5f dB)\n", highest - lowest,
              lowest, highest);

  // A path that outputs pure zeros has an rms of 0 and so an infinite rejection, which never
  // replaces `worst`. It stays infinite only if that holds for every tone.
  double worst = INFINITY, worstHz = 0;
  // These tones lie above 8000 Hz, half the output rate, so whatever comes out is alias: 8500 Hz
  // folds to 7500 Hz.
  for (double hz = 8500; hz <= 23500; hz += 250) {
    const auto out = convert(tone(hz), kChunks);
    // Compares the input sine's rms, 0.5 / sqrt(2) or about 0.354, with the output's; an output
    // rms of 0.0000354 gives 80 dB.
    const double rejection =
        db(kAmplitude / std::sqrt(2.0) / vellumor::bench::rms(out, kSettleFrames));
    if (rejection < worst) worst = rejection, worstHz = hz;
  }
  if (std::isinf(worst)) {
    std::printf("  alias rejection 8.5 - 23.5 kHz: every alias below half a 16-bit step\n");
  } else {
    std::printf("  alias rejection 8.5 - 23.5 kHz: worst %.1f dB (at %.0f Hz)\n", worst, worstHz);
  }

  const auto out = convert(tone(1000), kChunks);
  const auto fit = fitSine(out, 1000, 16000, kSettleFrames);
  // Residual rms over the fitted sine's rms, so the figure is negative and lower is better.
  std::printf("  THD+N 1 kHz at -6 dBFS: %.1f dB\n",
              db(fit.residualRms / (fit.amplitude / std::sqrt(2.0))));
}

}  // namespace

int main() {
  report("3:1 decimator, 48000 Hz stereo float -> 16000 Hz float (the filter alone)",
         vellumor::bench::decimateInChunks);
  report("3:1 decimator, 48000 Hz stereo float -> 16000 Hz 16-bit interleaved (the stream)",
         vellumor::bench::streamInChunks);
  report("speexdsp q8, 48000 Hz stereo float -> 16000 Hz float (the resampler alone)",
         converterInto(AudioFormat(SampleType::float32, 16000, 2, true)));
  report("speexdsp q8, 48000 Hz stereo float -> 16000 Hz 16-bit interleaved",
         converterInto(AudioFormat(SampleType::int16, 16000, 2, true)));
}
