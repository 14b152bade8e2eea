/*
 * Feeds a numbered two-channel stream to the block assembler in uneven pieces and checks the
 * blocks that come out. The parameterised test collects both channels through the callback of
 * append() and compares them with the frames handed in, cut to whole blocks. Each case picks the
 * piece sizes, the block length and whether the blocks are interleaved. A separate test covers the
 * formats and the block length that create() answers with null.
 */
#include "platform/linux/input_tap_block_assembler.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vellumor::platform::pulse {
namespace {

struct AssemblyCase {
  const char* name;
  bool interleaved;
  std::vector<std::uint32_t> pieces;  // frames handed over at a time; 0 marks a silent stretch of 3
  std::uint32_t blockFrames;
  friend void PrintTo(const AssemblyCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class TapBlockAssemblerTest : public ::testing::TestWithParam<AssemblyCase> {};

// Two channels whose sample n of the stream is n (left) and -n (right); silent stretches are 0.
TEST_P(TapBlockAssemblerTest, BlocksHoldTheStreamInOrderWithoutGapsOrRepeats) {
  const auto& param = GetParam();
  const AudioFormat format(SampleType::float32, 48000.0, 2, param.interleaved);
  auto assembler = InputTapBlockAssembler::create(format, param.blockFrames);
  ASSERT_NE(assembler, nullptr);

  std::vector<float> expectedLeft;
  std::vector<float> left, right;
  std::size_t blocks = 0;
  // Counting from 1 keeps sounding samples apart from the 0 of silence; a silent piece leaves the
  // count where it was.
  float next = 1.0f;
  for (const auto piece : param.pieces) {
    std::vector<float> samples;
    const std::uint32_t frames = piece == 0 ? 3 : piece;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
      const float value = piece == 0 ? 0.0f : next++;
      expectedLeft.push_back(value);
      // The input is interleaved in both kinds of case; param.interleaved changes only the layout
      // of the blocks.
      samples.push_back(value);
      samples.push_back(-value);
    }
    assembler->append(piece == 0 ? nullptr : samples.data(), frames, [&](const PcmBuffer& block) {
      ASSERT_EQ(block.frameLength(), param.blockFrames);
      ASSERT_EQ(block.format(), format);
      ++blocks;
      for (std::uint32_t frame = 0; frame < block.frameLength(); ++frame) {
        const auto planes = block.floatChannelData();
        const std::uint32_t stride = block.stride();
        left.push_back(param.interleaved ? planes[0][frame * stride] : planes[0][frame]);
        right.push_back(param.interleaved ? planes[0][frame * stride + 1] : planes[1][frame]);
      }
    });
  }
  // Frames that do not fill a block stay out: {2, 0, 5, 0, 0, 1} is 2+3+5+3+3+1 = 17 frames, so
  // blocks of 4 give 4 blocks and the last frame is cut from the expectation.
  const std::size_t whole = expectedLeft.size() / param.blockFrames;
  EXPECT_EQ(blocks, whole);
  expectedLeft.resize(whole * param.blockFrames);
  EXPECT_EQ(left, expectedLeft);
  for (std::size_t i = 0; i < right.size(); ++i) ASSERT_EQ(right[i], -left[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TapBlockAssemblerTest,
    ::testing::Values(AssemblyCase{"PiecesSmallerThanABlock", false, {3, 5, 7, 2, 9, 1, 4}, 4},
                      AssemblyCase{"OnePieceSpanningBlocks", false, {23}, 5},
                      AssemblyCase{"Interleaved", true, {6, 6, 1, 11}, 4},
                      AssemblyCase{"SilentStretches", false, {2, 0, 5, 0, 0, 1}, 4},
                      AssemblyCase{"ExactBlocks", true, {8, 8}, 8}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TapBlockAssemblerFormatTest, RefusesFormatsWithoutFloatSamplesOrChannels) {
  EXPECT_EQ(InputTapBlockAssembler::create(AudioFormat(SampleType::int16, 48000.0, 1, true), 4),
            nullptr);
  EXPECT_EQ(InputTapBlockAssembler::create(AudioFormat::standard(48000.0, 0), 4), nullptr);
  // A block length of 0 is refused as well, although the format itself is usable.
  EXPECT_EQ(InputTapBlockAssembler::create(AudioFormat::standard(48000.0, 1), 0), nullptr);
}

}  // namespace
}  // namespace vellumor::platform::pulse
