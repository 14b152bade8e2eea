/*
 * Tests how PcmBuffer lays out its planes, derives byte sizes and accepts or refuses a format.
 * Buffers come either from create, which brings its own memory and starts with no valid frames, or
 * from wrapNoCopy, which borrows a caller's list and starts full. Both signal refusal with a null
 * pointer, so the success tests assert non-null before they dereference anything.
 */
#include "platform/audio/pcm_buffer.h"

#include <gtest/gtest.h>

#include <array>

namespace vellumor::platform {
namespace {

TEST(PcmBufferTest, PlanarFloatBufferHasOnePlanePerChannel) {
  const auto buffer = PcmBuffer::create(AudioFormat::standard(48000, 2), 960);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->frameCapacity(), 960u);
  EXPECT_EQ(buffer->frameLength(), 0u);
  EXPECT_EQ(buffer->int16ChannelData(), nullptr);
  ASSERT_NE(buffer->floatChannelData(), nullptr);
  EXPECT_EQ(buffer->stride(), 1u);

  const auto& list = buffer->audioBufferList();
  ASSERT_EQ(list.buffers.size(), 2u);
  EXPECT_EQ(list.buffers[0].data, buffer->floatChannelData()[0]);
  EXPECT_EQ(list.buffers[1].data, buffer->floatChannelData()[1]);
  EXPECT_EQ(list.buffers[1].numberChannels, 1u);

  // Planes do not overlap: writing the last frame of one leaves the other untouched.
  buffer->floatChannelData()[0][959] = 1.0f;
  // Reads as zero only because create hands out cleared samples; frame 0 of the second plane is
  // where a write past the first would land if the two lie back to back.
  EXPECT_EQ(buffer->floatChannelData()[1][0], 0.0f);
}

TEST(PcmBufferTest, ByteSizesFollowTheFrameLength) {
  const auto buffer = PcmBuffer::create(AudioFormat(SampleType::int16, 16000, 2, true), 320);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->audioBufferList().buffers.size(), 1u);
  EXPECT_EQ(buffer->stride(), 2u);
  EXPECT_EQ(buffer->audioBufferList().buffers[0].numberChannels, 2u);
  EXPECT_EQ(buffer->audioBufferList().buffers[0].dataByteSize, 0u);

  // An interleaved frame is 2 channels of 2 bytes, so 320 frames make 1280 bytes and 7 frames make
  // 28.
  buffer->setFrameLength(320);
  EXPECT_EQ(buffer->audioBufferList().buffers[0].dataByteSize, 1280u);
  buffer->setFrameLength(1000);  // clamped to the capacity
  EXPECT_EQ(buffer->frameLength(), 320u);
  EXPECT_EQ(buffer->audioBufferList().buffers[0].dataByteSize, 1280u);
  buffer->setFrameLength(7);
  EXPECT_EQ(buffer->audioBufferList().buffers[0].dataByteSize, 28u);
}

TEST(PcmBufferTest, CreationRefusesWhatCannotBeSized) {
  // A format without channels has no frame size to multiply by.
  EXPECT_EQ(PcmBuffer::create(AudioFormat::standard(48000, 0), 16), nullptr);
  // 2^31 frames of 8 bytes come to 2^34 bytes, beyond what a 32-bit byte count can express.
  EXPECT_EQ(PcmBuffer::create(AudioFormat(SampleType::float32, 48000, 2, true), 0x80000000u),
            nullptr);
}

TEST(PcmBufferTest, WrapsACallersListWithoutCopying) {
  std::array<float, 8> left{}, right{};
  AudioBufferList list{{{1, sizeof left, left.data()}, {1, sizeof right, right.data()}}};
  const auto buffer = PcmBuffer::wrapNoCopy(AudioFormat::standard(48000, 2), list);
  ASSERT_NE(buffer, nullptr);
  // Capacity is worked out from the list: 32 bytes per plane at 4 bytes a sample give 8 frames.
  EXPECT_EQ(buffer->frameCapacity(), 8u);
  EXPECT_EQ(buffer->frameLength(), 8u);
  EXPECT_EQ(buffer->floatChannelData()[0], left.data());
  EXPECT_EQ(buffer->floatChannelData()[1], right.data());

  // Writes are checked in both directions, which equal pointers and shared memory must satisfy.
  right[3] = 0.25f;
  EXPECT_EQ(buffer->floatChannelData()[1][3], 0.25f);
  buffer->floatChannelData()[0][5] = -0.5f;
  EXPECT_EQ(left[5], -0.5f);
}

TEST(PcmBufferTest, WrapRefusesListsThatDoNotFitTheFormat) {
  std::array<float, 8> a{}, b{};
  const AudioFormat planarStereo = AudioFormat::standard(48000, 2);
  struct Case {
    const char* name;
    AudioFormat format;
    AudioBufferList list;
  };
  // Each entry breaks one rule. The unequal planes hold 32 and 16 bytes, so 8 frames against 4;
  // the partial frame has 12 bytes where a stereo float frame takes 8, which is one and a half
  // frames.
  const Case cases[] = {
      {"one plane for two planar channels", planarStereo, {{{1, sizeof a, a.data()}}}},
      {"unequal planes", planarStereo, {{{1, sizeof a, a.data()}, {1, 16, b.data()}}}},
      {"two channels in a planar plane",
       planarStereo,
       {{{2, sizeof a, a.data()}, {1, sizeof b, b.data()}}}},
      {"interleaved plane with one channel",
       AudioFormat(SampleType::float32, 48000, 2, true),
       {{{1, sizeof a, a.data()}}}},
      {"partial frame", AudioFormat(SampleType::float32, 48000, 2, true), {{{2, 12, a.data()}}}},
      {"missing data", planarStereo, {{{1, sizeof a, nullptr}, {1, sizeof b, b.data()}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PcmBuffer::wrapNoCopy(c.format, c.list), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace vellumor::platform
