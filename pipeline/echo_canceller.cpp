#include "pipeline/echo_canceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

namespace vellumor {

namespace {

constexpr float kPcmScale = 32767.0f;
// The residual echo suppression's attenuation where the near side is silent (the library's
// default, deep: only echo is left) and where it talks. Over the user's words the library's -15 dB
// cost one in six of a near talker's 20 ms frames more than 6 dB in double talk, -3 dB one in
// fourteen, -1 dB one in twenty, with the residual still 27-30 dB under the talker (two
// synthetic voices, echo 40 ms, -6 dB).
constexpr int kEchoSuppressDb = -40;
constexpr int kEchoSuppressActiveDb = -1;
// The preprocessor applies its gains only with its noise suppression on; kept shallow so the
// near talker keeps his level.
constexpr int kNoiseSuppressDb = -6;

void toPcm(std::span<const float> in, std::vector<std::int16_t>& out) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[i] = std::int16_t(std::lrint(std::clamp(in[i], -1.0f, 1.0f) * kPcmScale));
  }
}

}  // namespace

EchoCanceller::EchoCanceller(int sampleRate, int frameSamples, int filterSamples)
    : frameSamples_(frameSamples),
      echo_(speex_echo_state_init(frameSamples, filterSamples)),
      preprocess_(speex_preprocess_state_init(frameSamples, sampleRate)),
      micPcm_(std::size_t(frameSamples)),
      referencePcm_(std::size_t(frameSamples)),
      outPcm_(std::size_t(frameSamples)) {
  int rate = sampleRate;
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  int on = 1;
  int off = 0;
  int noiseSuppress = kNoiseSuppressDb;
  int echoSuppress = kEchoSuppressDb;
  int echoSuppressActive = kEchoSuppressActiveDb;
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noiseSuppress);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &echoSuppress);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &echoSuppressActive);
}

EchoCanceller::~EchoCanceller() {
  speex_preprocess_state_destroy(preprocess_);
  speex_echo_state_destroy(echo_);
}

void EchoCanceller::process(std::span<const float> mic, std::span<const float> reference,
                            std::span<float> out) {
  toPcm(mic, micPcm_);
  toPcm(reference, referencePcm_);
  speex_echo_cancellation(echo_, micPcm_.data(), referencePcm_.data(), outPcm_.data());
  speex_preprocess_run(preprocess_, outPcm_.data());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(outPcm_[i]) / kPcmScale;
}

void EchoCanceller::reset() { speex_echo_state_reset(echo_); }

}  // namespace vellumor
