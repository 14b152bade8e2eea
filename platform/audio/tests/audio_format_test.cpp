/*
 * Checks the value type that describes a PCM stream: when two formats count as equal, how one
 * reads as text, which sizes follow from its layout, and whether it survives a trip through the
 * system-style stream description. The tests are mostly table-driven, with a case name attached to
 * the failure message. Rejection is tested by starting from one valid description and spoiling it
 * a little per case.
 */
#include "platform/audio/audio_format.h"

#include <gtest/gtest.h>

namespace vellumor::platform {
namespace {

struct EqualityCase {
  const char* name;
  AudioFormat a;
  AudioFormat b;
  bool equal;
};

TEST(AudioFormatTest, EqualityComparesTypeRateChannelsAndLayout) {
  const EqualityCase cases[] = {
      {"identical", AudioFormat::standard(48000, 2),
       AudioFormat(SampleType::float32, 48000, 2, false), true},
      {"sample type", AudioFormat(SampleType::int16, 48000, 2, true),
       AudioFormat(SampleType::float32, 48000, 2, true), false},
      {"rate", AudioFormat::standard(48000, 2), AudioFormat::standard(44100, 2), false},
      {"fractional rate", AudioFormat::standard(44100, 1), AudioFormat::standard(44100.5, 1),
       false},
      {"channels", AudioFormat::standard(48000, 2), AudioFormat::standard(48000, 1), false},
      {"stereo layout", AudioFormat(SampleType::float32, 48000, 2, true),
       AudioFormat(SampleType::float32, 48000, 2, false), false},
      {"mono has one layout", AudioFormat(SampleType::float32, 48000, 1, true),
       AudioFormat(SampleType::float32, 48000, 1, false), true},
  };
  // Compared in both directions, so a rule applied to only one operand, such as ignoring the
  // layout of mono, would be noticed.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
  }
}

// Whole rates print without a decimal part, while 22050.5 keeps its fraction.
TEST(AudioFormatTest, DescriptionNamesEveryField) {
  EXPECT_EQ(AudioFormat::standard(48000, 2).description(),
            "2 ch, 48000 Hz, Float32, non-interleaved");
  EXPECT_EQ(AudioFormat(SampleType::int16, 16000, 2, true).description(),
            "2 ch, 16000 Hz, Int16, interleaved");
  EXPECT_EQ(AudioFormat::standard(22050.5, 1).description(),
            "1 ch, 22050.5 Hz, Float32, non-interleaved");
}

TEST(AudioFormatTest, SizesFollowLayout) {
  const AudioFormat interleaved(SampleType::int16, 16000, 2, true);
  // An interleaved frame holds every channel: 2 channels of 2 bytes in one plane.
  EXPECT_EQ(interleaved.bytesPerFrame(), 4u);
  EXPECT_EQ(interleaved.planeCount(), 1u);
  const AudioFormat planar = AudioFormat::standard(48000, 3);
  // In a planar format the frame size counts one plane only, so three float channels still give 4
  // bytes, spread over three planes.
  EXPECT_EQ(planar.bytesPerFrame(), 4u);
  EXPECT_EQ(planar.planeCount(), 3u);
}

TEST(AudioFormatTest, StreamDescriptionRoundTrips) {
  for (const AudioFormat& format :
       {AudioFormat::standard(48000, 2), AudioFormat(SampleType::int16, 16000, 2, true),
        AudioFormat(SampleType::float32, 44100, 1, true),
        AudioFormat(SampleType::int16, 96000, 4, false)}) {
    const auto back = AudioFormat::fromStreamDescription(format.streamDescription());
    ASSERT_TRUE(back.has_value()) << format.description();
    EXPECT_EQ(*back, format) << format.description();
    // Equality ignores the layout of mono, so a lost flag in the 44100 Hz case would pass the
    // check above; it is compared separately.
    EXPECT_EQ(back->isInterleaved(), format.isInterleaved()) << format.description();
  }
}

// The valid starting point for the rejections: two interleaved floats, so 8 bytes per frame.
AudioStreamBasicDescription tapStereoFloat() {
  return AudioFormat(SampleType::float32, 48000, 2, true).streamDescription();
}

TEST(AudioFormatTest, StreamDescriptionRejectsWhatCannotBeCarried) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; their auto parameter
    // is deduced from this signature.
    void (*spoil)(AudioStreamBasicDescription&);
  };
  // The frame size case sets 4 bytes where two float channels need 8.
  const Case cases[] = {
      {"not linear PCM", [](auto& d) { d.formatID = fourCharCode("aac "); }},
      {"zero rate", [](auto& d) { d.sampleRate = 0; }},
      {"negative rate", [](auto& d) { d.sampleRate = -48000; }},
      {"zero channels", [](auto& d) { d.channelsPerFrame = 0; }},
      {"zero bytes per frame", [](auto& d) { d.bytesPerFrame = 0; }},
      {"24-bit integer",
       [](auto& d) {
         // Assigned rather than added, which drops the float flag; otherwise this would be another
         // float-and-integer case.
         d.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
         d.bitsPerChannel = 24;
       }},
      {"64-bit float", [](auto& d) { d.bitsPerChannel = 64; }},
      {"big endian", [](auto& d) { d.formatFlags |= 1u << 1; }},
      {"float and integer", [](auto& d) { d.formatFlags |= kAudioFormatFlagIsSignedInteger; }},
      {"frame size disagrees with channels", [](auto& d) { d.bytesPerFrame = 4; }},
      {"several frames per packet", [](auto& d) { d.framesPerPacket = 2; }},
  };
  // If the unspoiled description were refused too, the rejections below would prove nothing.
  ASSERT_TRUE(AudioFormat::fromStreamDescription(tapStereoFloat()).has_value());
  for (const auto& c : cases) {
    // A fresh copy per case, so one spoiled field does not carry over into the next.
    auto description = tapStereoFloat();
    c.spoil(description);
    EXPECT_FALSE(AudioFormat::fromStreamDescription(description).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace vellumor::platform
