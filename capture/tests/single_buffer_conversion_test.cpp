/*
 * Checks how much room a converted block is given and how a single block is fed to a converter.
 * The capacity is tested by table, and the feeding by a fake converter that records the answers to
 * its requests. A real converter then takes 400 small blocks in a row, which shows that the two
 * work together without samples piling up or breaks between blocks.
 */
#include "capture/single_buffer_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "capture/tests/tone_continuity.h"

namespace vellumor {
namespace {

using platform::AudioConverter;
using platform::AudioFormat;
using platform::ConverterInputStatus;
using platform::ConverterOutputStatus;
using platform::PcmBuffer;

// An `expected` of nullopt means that no capacity can be given and the caller must do without the
// block.
struct CapacityCase {
  std::uint32_t frames;
  double inputRate;
  std::optional<std::uint32_t> expected;
};

TEST(ConvertedFrameCapacityTest, RoundsUpAndAddsHeadroom) {
  // The rule is frames * 48000 / inputRate, rounded up, plus 32. For example, 160 frames at 16000
  // Hz become 480, then 512; the largest 32-bit count at 8000 Hz would grow sixfold and no longer
  // fit.
  const CapacityCase cases[] = {
      {512, 48000.0, 544},  // same rate
      {256, 24000.0, 544},  // half the target rate
      {0, 44100.0, 32},     // nothing in, headroom only
      {100, 44100.0, 141},  // 108.84 rounds up to 109
      {441, 44100.0, 512},  // exactly 480
      {160, 16000.0, 512},
      {512, 96000.0, 288},
      {100, 0.0, std::nullopt},  // no rate to scale by
      {100, -44100.0, std::nullopt},
      {std::numeric_limits<std::uint32_t>::max(), 8000.0, std::nullopt},  // beyond 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convertedFrameCapacity(c.frames, c.inputRate, 48000.0), c.expected)
        << c.frames << " frames at " << c.inputRate << " Hz";
  }
}

// Records every request the converter makes of the input supply.
class SupplyProbe final : public AudioConverter {
 public:
  explicit SupplyProbe(int requests) : requests_(requests) {}
  const AudioFormat& inputFormat() const override { return format_; }
  const AudioFormat& outputFormat() const override { return format_; }
  ConverterOutputStatus convert(PcmBuffer&, std::optional<platform::Error>&,
                                const platform::ConverterInputBlock& input) override {
    for (int request = 0; request < requests_; ++request) {
      // Starts as a value the supply should never give, so an answer that leaves the status unset
      // shows up in the test.
      ConverterInputStatus status = ConverterInputStatus::endOfStream;
      // Braces evaluate from left to right, so input() has written status before it is copied into
      // the Answer.
      answers.push_back({input(64, status), status});
    }
    return ConverterOutputStatus::inputRanDry;
  }
  struct Answer {
    const PcmBuffer* buffer;
    ConverterInputStatus status;
  };
  std::vector<Answer> answers;

 private:
  int requests_;
  AudioFormat format_ = AudioFormat::standard(48000.0, 1);
};

// Three requests show that the block is offered once and that the refusal then repeats. noDataNow,
// unlike endOfStream, leaves the stream open, so the same converter can take the next block.
TEST(ConvertSingleBufferTest, HandsTheBlockOverOnceThenReportsNoDataNow) {
  const auto input = PcmBuffer::create(AudioFormat::standard(48000.0, 1), 64);
  const auto output = PcmBuffer::create(AudioFormat::standard(48000.0, 1), 96);
  SupplyProbe converter(3);
  std::optional<platform::Error> error;
  EXPECT_EQ(convertSingleBuffer(converter, *input, *output, error),
            ConverterOutputStatus::inputRanDry);
  ASSERT_EQ(converter.answers.size(), 3u);
  // Comparing pointers shows that the caller's own buffer is handed over, not a copy.
  EXPECT_EQ(converter.answers[0].buffer, input.get());
  EXPECT_EQ(converter.answers[0].status, ConverterInputStatus::haveData);
  for (std::size_t later = 1; later < converter.answers.size(); ++later) {
    EXPECT_EQ(converter.answers[later].buffer, nullptr);
    EXPECT_EQ(converter.answers[later].status, ConverterInputStatus::noDataNow);
  }
}

// A tone in small blocks through the real converter: every block's output fits its capacity,
// the converter keeps no backlog, and the pieces join into one continuous tone.
TEST(ConvertSingleBufferTest, SmallBlocksConvertWithoutBacklogOrSeams) {
  constexpr double kInputRate = 44100.0;
  constexpr std::uint32_t kBlockFrames = 100;
  constexpr int kBlocks = 400;
  constexpr double kToneHz = 1000.0;
  const AudioFormat from = AudioFormat::standard(kInputRate, 1);
  const AudioFormat to(platform::SampleType::float32, 48000.0, 1, true);
  const auto converter = AudioConverter::create(from, to);
  ASSERT_NE(converter, nullptr);

  std::vector<float> produced;
  // Runs on across blocks so that the sine's phase does too; restarting it for each block would
  // put a break in the input itself.
  std::uint64_t inputFrames = 0;
  for (int block = 0; block < kBlocks; ++block) {
    const auto input = PcmBuffer::create(from, kBlockFrames);
    input->setFrameLength(kBlockFrames);
    for (std::uint32_t i = 0; i < kBlockFrames; ++i, ++inputFrames) {
      input->floatChannelData()[0][i] = static_cast<float>(
          0.5 * std::sin(2.0 * std::numbers::pi * kToneHz * double(inputFrames) / kInputRate));
    }
    // 100 frames get room for 141. Dereferencing is fine because the rate is positive and the
    // result is small.
    const auto output =
        PcmBuffer::create(to, *convertedFrameCapacity(kBlockFrames, kInputRate, 48000.0));
    std::optional<platform::Error> error;
    const auto status = convertSingleBuffer(*converter, *input, *output, error);
    ASSERT_FALSE(error);
    ASSERT_NE(status, ConverterOutputStatus::error);
    // Strictly less: a completely full output could mean that the converter had more to give and
    // kept it back.
    ASSERT_LT(output->frameLength(), output->frameCapacity()) << "block " << block;
    // A block makes 108.84 frames on average, so 108 or 109 each once the converter has settled;
    // the first five blocks are exempt.
    if (block > 4) {
      EXPECT_GE(output->frameLength(), 108u) << "block " << block;
      EXPECT_LE(output->frameLength(), 109u) << "block " << block;
    }
    produced.insert(produced.end(), output->floatChannelData()[0],
                    output->floatChannelData()[0] + output->frameLength());
  }
  // 40000 input frames make about 43537 samples. The fixed margin of 64 does not grow with the
  // number of blocks, so losing even one sample per block would fail.
  const double expected = double(inputFrames) * 48000.0 / kInputRate;
  EXPECT_NEAR(double(produced.size()), expected, 64.0);

  // Looks for breaks over the joined output, where a fault at a block's edge would show although
  // each block had the right length.
  EXPECT_EQ(test::firstToneBreak(produced, kToneHz, 48000.0, 256, 0.01), std::nullopt);
}

}  // namespace
}  // namespace vellumor
