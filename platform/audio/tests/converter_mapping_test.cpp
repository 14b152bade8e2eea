/*
 * Checks two things that need exact values: which input channel ends up in which output channel,
 * and how a float becomes a 16-bit sample. The mapping test gives each input channel its own
 * constant and converts at equal rates, so no filter alters the values. The rounding test calls
 * the sample functions directly, without a converter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/audio/audio_converter.h"
#include "platform/audio/sample_io.h"
#include "platform/audio/tests/converter_test_support.h"

namespace vellumor::platform {
namespace {

using test::makeBuffer;
using test::OnceSupply;
using test::sampleAt;

// Channels 0, 1 and 2 get 0.125, 0.25 and 0.375. None is zero, so a mapped channel cannot be
// mistaken for a silent one, and in 16 bits they are whole numbers (4096, 8192, 12288).
float channelMark(std::uint32_t channel) { return 0.125f * float(channel + 1); }

// At equal rates each output channel must carry exactly the marked input channel it maps from.
TEST(ConverterMappingTest, ChannelsMapByTheDefaultRules) {
  struct Case {
    const char* name;
    AudioFormat from;
    AudioFormat to;
    std::vector<float> expected;  // per output channel
  };
  const Case cases[] = {
      {"stereo to mono takes channel 0",
       AudioFormat::standard(48000, 2),
       AudioFormat::standard(48000, 1),
       {channelMark(0)}},
      {"mono to stereo copies",
       AudioFormat::standard(48000, 1),
       AudioFormat(SampleType::int16, 48000, 2, true),
       {channelMark(0), channelMark(0)}},
      {"three to two keeps the first two",
       AudioFormat(SampleType::float32, 48000, 3, true),
       AudioFormat::standard(48000, 2),
       {channelMark(0), channelMark(1)}},
      {"two to three leaves the third silent",
       AudioFormat::standard(48000, 2),
       AudioFormat(SampleType::float32, 48000, 3, true),
       {channelMark(0), channelMark(1), 0.0f}},
      {"planar int16 to interleaved float",
       AudioFormat(SampleType::int16, 48000, 2, false),
       AudioFormat(SampleType::float32, 48000, 2, true),
       {channelMark(0), channelMark(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input =
        makeBuffer(c.from, 16, [](auto, auto channel) { return channelMark(channel); });
    auto converter = AudioConverter::create(c.from, c.to);
    ASSERT_NE(converter, nullptr);
    // As long as the input, so at equal rates one supply call fills it and the status is haveData.
    auto output = PcmBuffer::create(c.to, 16);
    std::optional<Error> error;
    OnceSupply supply(input.get());
    ASSERT_EQ(converter->convert(*output, error, supply.block()), ConverterOutputStatus::haveData);
    // A float source has to arrive exactly, even in a 16-bit output, as the marks need no
    // rounding. Only a 16-bit source is given one step of slack.
    const float step = c.from.sampleType() == SampleType::int16 ? 1.0f / 32768.0f : 0.0f;
    for (std::uint32_t ch = 0; ch < c.to.channelCount(); ++ch) {
      for (std::uint32_t f = 0; f < 16; ++f) {
        ASSERT_NEAR(sampleAt(*output, f, ch), c.expected[ch], step) << "channel " << ch;
      }
    }
  }
}

TEST(ConverterMappingTest, FloatToInt16ScalesRoundsAndClips) {
  // One 16-bit step, so a factor in the table is the value before rounding: 1.5f * lsb scales to
  // 1.5 and rounds to 2.
  const float lsb = 1.0f / 32768.0f;
  // The range is lopsided: -1.0 fits as -32768, but 1.0 would be 32768 and is clipped to 32767.
  // The largest float below 1.0 scales to about 32767.998, so it takes the rounding path, reaches
  // 32768 and is held at 32767 there.
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {
      {0.0f, 0},
      {1.0f, 32767},
      {-1.0f, -32768},
      {0.5f, 16384},
      {-0.5f, -16384},
      {2.0f, 32767},
      {-3.0f, -32768},
      {0.4f * lsb, 0},
      {0.6f * lsb, 1},
      {-0.6f * lsb, -1},
      {1.5f * lsb, 2},
      {-1.5f * lsb, -2},
      {0.49999997f * lsb, 0},  // just below a half: adding the half must not round it up
      {-0.49999997f * lsb, 0},
      {0.5f * lsb, 1},
      {-0.5f * lsb, -1},
      {32766.5f * lsb, 32767},
      {32767.5f * lsb, 32767},
      {std::nextafter(1.0f, 0.0f), 32767},
      {-32767.5f * lsb, -32768},
      {std::numeric_limits<float>::denorm_min(), 0},
      {-0.0f, 0},
      {std::numeric_limits<float>::max(), 32767},
      {std::numeric_limits<float>::lowest(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
  };
  for (const auto& c : cases) EXPECT_EQ(floatToInt16(c.in), c.out) << c.in;
  for (const std::int16_t s : {std::int16_t(-32768), std::int16_t(-1), std::int16_t(0),
                               std::int16_t(12345), std::int16_t(32767)}) {
    // Dividing by 32768 and multiplying back are both exact, so the fraction is zero and no
    // rounding takes place, even at -32768, which passes through -1.0.
    EXPECT_EQ(floatToInt16(int16ToFloat(s)), s);  // 16-bit samples survive a float round trip
  }
  EXPECT_EQ(int16ToFloat(-32768), -1.0f);
}

}  // namespace
}  // namespace vellumor::platform
