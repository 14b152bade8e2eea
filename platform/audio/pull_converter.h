#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/audio_converter.h"
#include "platform/audio/rate_converter.h"

namespace vellumor::platform {

// The converter behind AudioConverter::create. Input frames are mapped to the output's channels
// and held as interleaved floats until the rate stage (or, at equal rates, the output itself) has
// taken them; the supply is asked again only once they are all used.
// Thread rule: one conversion at a time; the owner's queue is the only caller.
class PullConverter final : public AudioConverter {
 public:
  // `rateConverter` is null when the rates match.
  PullConverter(const AudioFormat& from, const AudioFormat& to,
                std::unique_ptr<RateConverter> rateConverter);

  const AudioFormat& inputFormat() const override { return from_; }
  const AudioFormat& outputFormat() const override { return to_; }
  ConverterOutputStatus convert(PcmBuffer& output, std::optional<Error>& error,
                                const ConverterInputBlock& input) override;

 private:
  enum class Pull { gotFrames, dry, ended, failed };

  Pull pullInput(std::uint32_t outputFramesWanted, const ConverterInputBlock& input,
                 std::optional<Error>& error);
  // Turns pending input into output frames stored from frame `filled` of `output` on; returns
  // how many, or none on failure.
  std::optional<std::uint32_t> produce(PcmBuffer& output, std::uint32_t filled);
  std::uint32_t pendingFrames() const;

  AudioFormat from_;
  AudioFormat to_;
  std::unique_ptr<RateConverter> rateConverter_;
  std::vector<float> pending_;        // interleaved, output channel count
  std::size_t pendingReadFrame_ = 0;  // first unused frame of `pending_`
  bool inputEnded_ = false;           // the supply said endOfStream; tail is queued
  std::vector<float> produced_;       // the rate stage's interleaved output, before it is stored
};

}  // namespace vellumor::platform
