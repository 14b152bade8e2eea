/*
 * Drives a converter through its pull interface: a test wraps an input buffer in a supply block,
 * the converter calls that block when it wants input, and the test checks the returned status, the
 * output's frame length and often the samples. Counting the supply calls shows when the converter
 * asks for more and when it lives on frames it already holds. A converter carries state from one
 * conversion to the next, so where a test converts repeatedly the order of the calls matters.
 */
#include "platform/audio/audio_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/audio/tests/converter_test_support.h"

namespace vellumor::platform {
namespace {

using test::makeBuffer;
using test::OnceSupply;
using test::sampleAt;

// The rates of the chunk and stream formats are 3 to 1, which is why 960 input frames are paired
// with 320 output frames throughout.
const AudioFormat kChunkFormat = AudioFormat::standard(48000, 2);
const AudioFormat kStreamFormat(SampleType::int16, 16000, 2, true);
const AudioFormat kMonoFloat48k(SampleType::float32, 48000, 1, true);

// Takes the frame's position in the whole signal, not in its chunk, so successive chunks join
// without a phase jump.
float sine(double hz, double rate, std::uint64_t frame, double amplitude = 0.5) {
  return float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(frame) / rate));
}

// Gives the chosen status but no buffer, which serves both for an honest "nothing now" and for a
// broken promise of data. The counter is captured by reference and must outlive the block.
ConverterInputBlock supplyStatus(ConverterInputStatus answer, int& calls) {
  return [answer, &calls](std::uint32_t, ConverterInputStatus& status) -> const PcmBuffer* {
    ++calls;
    status = answer;
    return nullptr;
  };
}

TEST(AudioConverterTest, CreationRefusesUnusableFormats) {
  EXPECT_NE(AudioConverter::create(kChunkFormat, kStreamFormat), nullptr);
  EXPECT_NE(
      AudioConverter::create(AudioFormat::standard(44100.5, 1), AudioFormat::standard(44100.5, 2)),
      nullptr);  // no rate change, so any rate will do
  EXPECT_EQ(AudioConverter::create(AudioFormat::standard(48000, 0), kMonoFloat48k), nullptr);
  EXPECT_EQ(AudioConverter::create(AudioFormat::standard(0, 1), kMonoFloat48k), nullptr);
  EXPECT_EQ(AudioConverter::create(AudioFormat::standard(NAN, 1), kMonoFloat48k), nullptr);
  // The fractional rate accepted above fails here because 44100.5 to 48000 needs the resampler,
  // which takes whole hertz only.
  EXPECT_EQ(AudioConverter::create(AudioFormat::standard(44100.5, 1), kMonoFloat48k), nullptr);
}

TEST(AudioConverterTest, FullOutputIsHaveDataAndPartialIsInputRanDry) {
  const auto chunk =
      makeBuffer(kChunkFormat, 960, [](auto f, auto) { return sine(440, 48000, f); });
  auto converter = AudioConverter::create(kChunkFormat, kStreamFormat);
  std::optional<Error> error;

  auto exact = PcmBuffer::create(kStreamFormat, 320);
  OnceSupply first(chunk.get());
  // A full output decides the status: the chunk is used up exactly, yet the converter reports
  // haveData and does not ask the supply again.
  EXPECT_EQ(converter->convert(*exact, error, first.block()), ConverterOutputStatus::haveData);
  EXPECT_EQ(exact->frameLength(), 320u);
  EXPECT_EQ(first.calls, 1);

  auto roomy = PcmBuffer::create(kStreamFormat, 400);
  OnceSupply second(chunk.get());
  // The same chunk fills 320 of the 400 frames, so the converter asks a second time for the other
  // 80 and gets nothing. The partial output is still delivered.
  EXPECT_EQ(converter->convert(*roomy, error, second.block()), ConverterOutputStatus::inputRanDry);
  EXPECT_EQ(roomy->frameLength(), 320u);
  EXPECT_EQ(second.calls, 2);
  EXPECT_FALSE(error.has_value());

  int calls = 0;
  EXPECT_EQ(converter->convert(*roomy, error, supplyStatus(ConverterInputStatus::noDataNow, calls)),
            ConverterOutputStatus::inputRanDry);
  // The buffer still held 320 frames from the previous conversion, so an empty result has to reset
  // both the frame length and the byte size.
  EXPECT_EQ(roomy->frameLength(), 0u);
  EXPECT_EQ(roomy->audioBufferList().buffers[0].dataByteSize, 0u);
  EXPECT_EQ(calls, 1);
}

TEST(AudioConverterTest, UnusedInputIsKeptForTheNextConversion) {
  const auto chunk =
      makeBuffer(kChunkFormat, 960, [](auto f, auto) { return sine(440, 48000, f); });
  auto converter = AudioConverter::create(kChunkFormat, kStreamFormat);
  auto small = PcmBuffer::create(kStreamFormat, 100);
  std::optional<Error> error;
  OnceSupply supply(chunk.get());

  // The chunk is worth 320 output frames, so it fills this 100-frame buffer three times and leaves
  // 20 for a fourth conversion.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(converter->convert(*small, error, supply.block()), ConverterOutputStatus::haveData);
    EXPECT_EQ(small->frameLength(), 100u);
  }
  EXPECT_EQ(supply.calls, 1);  // the rest of the chunk served the second and third conversions
  // The last 20 frames come out first; only then is the supply asked again, which brings the count
  // to 2.
  EXPECT_EQ(converter->convert(*small, error, supply.block()), ConverterOutputStatus::inputRanDry);
  EXPECT_EQ(small->frameLength(), 20u);
  EXPECT_EQ(supply.calls, 2);
}

TEST(AudioConverterTest, EndOfStreamFlushesTheDelayedTail) {
  // An impulse in the last frames of the chunk only leaves the filter once the stream ends.
  const auto chunk =
      makeBuffer(kMonoFloat48k, 960, [](auto f, auto) { return f == 950 ? 1.0f : 0.0f; });
  const AudioFormat mono16k(SampleType::float32, 16000, 1, true);
  auto converter = AudioConverter::create(kMonoFloat48k, mono16k);
  // Room for the chunk's own 320 frames and the flushed tail together, so one conversion can reach
  // the end of the stream.
  auto output = PcmBuffer::create(mono16k, 1000);
  std::optional<Error> error;

  OnceSupply endAfterChunk(chunk.get(), ConverterInputStatus::endOfStream);
  EXPECT_EQ(converter->convert(*output, error, endAfterChunk.block()),
            ConverterOutputStatus::endOfStream);
  // The chunk alone accounts for 320 frames, so anything beyond them was pushed out by the flush.
  // Input frame 950 corresponds to output position 950 / 3, about 317, and the filter's delay
  // moves its peak past frame 320.
  ASSERT_GT(output->frameLength(), 320u);
  float tailPeak = 0.0f;
  for (std::uint32_t f = 320; f < output->frameLength(); ++f) {
    tailPeak = std::max(tailPeak, std::fabs(sampleAt(*output, f, 0)));
  }
  // A unit impulse through a low-pass that keeps about a third of the band peaks at roughly a
  // third, so 0.1 tells the real peak from mere ringing.
  EXPECT_GT(tailPeak, 0.1f);

  int calls = 0;
  // The end of the stream is final for this converter: even a supply that claims to have data is
  // not called any more.
  EXPECT_EQ(converter->convert(*output, error, supplyStatus(ConverterInputStatus::haveData, calls)),
            ConverterOutputStatus::endOfStream);
  EXPECT_EQ(output->frameLength(), 0u);
  EXPECT_EQ(calls, 0);
}

TEST(AudioConverterTest, PassThroughEndOfStreamReturnsExactlyTheInput) {
  const auto block = makeBuffer(kMonoFloat48k, 7, [](auto f, auto) { return float(f) / 8.0f; });
  auto converter = AudioConverter::create(kMonoFloat48k, AudioFormat::standard(48000, 1));
  auto output = PcmBuffer::create(AudioFormat::standard(48000, 1), 64);
  std::optional<Error> error;
  OnceSupply endAfterBlock(block.get(), ConverterInputStatus::endOfStream);
  EXPECT_EQ(converter->convert(*output, error, endAfterBlock.block()),
            ConverterOutputStatus::endOfStream);
  // Without a rate change there is no filter delay to flush, so the end of the stream must not add
  // frames to the 7 supplied. Eighths are exact in float, which allows the strict comparison
  // below.
  ASSERT_EQ(output->frameLength(), 7u);
  for (std::uint32_t f = 0; f < 7; ++f) EXPECT_EQ(sampleAt(*output, f, 0), float(f) / 8.0f);
}

// At equal rates the frames go straight into the output: a conversion that starts with what the
// last one left and goes on with a new block must place each frame where it belongs.
TEST(AudioConverterTest, PassThroughContinuesWhereTheLastConversionStopped) {
  const AudioFormat from = AudioFormat::standard(48000, 2);
  const AudioFormat outputs[] = {AudioFormat(SampleType::int16, 48000, 2, true),
                                 AudioFormat(SampleType::float32, 48000, 2, false)};
  // Multiples of 1/64: exact in 16 bits too.
  auto ramp = [](std::uint32_t first) {
    // The channels have opposite signs, so swapped channels show up as well as misplaced frames.
    return [first](auto f, auto c) { return (c == 0 ? 1.0f : -1.0f) * float(first + f) / 64.0f; };
  };
  for (const AudioFormat& to : outputs) {
    SCOPED_TRACE(to.description());
    auto converter = AudioConverter::create(from, to);
    // Shorter than the first block of 7, so frames 5 and 6 are left over for the second
    // conversion.
    auto output = PcmBuffer::create(to, 5);
    std::optional<Error> error;
    const auto first = makeBuffer(from, 7, ramp(0));
    OnceSupply firstSupply(first.get());
    ASSERT_EQ(converter->convert(*output, error, firstSupply.block()),
              ConverterOutputStatus::haveData);
    const auto second = makeBuffer(from, 6, ramp(7));
    OnceSupply secondSupply(second.get());
    // This output starts with leftover frames 5 and 6 and goes on with frames 7 to 9 of the new
    // block, which must be stored from output frame 2 on. Expected values therefore run from 5/64
    // to 9/64.
    ASSERT_EQ(converter->convert(*output, error, secondSupply.block()),
              ConverterOutputStatus::haveData);
    ASSERT_EQ(output->frameLength(), 5u);
    for (std::uint32_t f = 0; f < 5; ++f) {
      EXPECT_EQ(sampleAt(*output, f, 0), float(5 + f) / 64.0f) << "frame " << f;
      EXPECT_EQ(sampleAt(*output, f, 1), -float(5 + f) / 64.0f) << "frame " << f;
    }
  }
}

TEST(AudioConverterTest, WrongFormatsAreErrors) {
  auto converter = AudioConverter::create(kChunkFormat, kStreamFormat);
  std::optional<Error> error;
  const auto monoChunk = makeBuffer(kMonoFloat48k, 960, [](auto, auto) { return 0.0f; });
  auto output = PcmBuffer::create(kStreamFormat, 320);

  // The rate and sample type match; only the channel count differs from the format the converter
  // was created with.
  OnceSupply wrongInput(monoChunk.get());
  EXPECT_EQ(converter->convert(*output, error, wrongInput.block()), ConverterOutputStatus::error);
  ASSERT_TRUE(error.has_value());
  // The message has to name the format that was actually supplied, in the wording of the format's
  // own description.
  EXPECT_NE(error->description.find("1 ch, 48000 Hz"), std::string::npos) << error->description;

  int calls = 0;
  EXPECT_EQ(converter->convert(*output, error, supplyStatus(ConverterInputStatus::haveData, calls)),
            ConverterOutputStatus::error);  // data promised, no buffer given
  EXPECT_TRUE(error.has_value());

  auto wrongOutput = PcmBuffer::create(kMonoFloat48k, 320);
  EXPECT_EQ(
      converter->convert(*wrongOutput, error, supplyStatus(ConverterInputStatus::haveData, calls)),
      ConverterOutputStatus::error);
  EXPECT_TRUE(error.has_value());

  // A good conversion afterwards clears the error.
  const auto chunk = makeBuffer(kChunkFormat, 960, [](auto, auto) { return 0.0f; });
  OnceSupply good(chunk.get());
  // The same converter is used again after three failures, so an error must not leave it unusable.
  EXPECT_EQ(converter->convert(*output, error, good.block()), ConverterOutputStatus::haveData);
  EXPECT_FALSE(error.has_value());
}

// The stream's cadence: every 960-frame chunk gives exactly 320 frames, from the first chunk on,
// whether the supply hands each chunk once or keeps offering it.
TEST(AudioConverterTest, EachChunkGivesExactly320Frames) {
  // The two supply styles need a converter each, because a shared one would feed every chunk twice
  // into the same filter history.
  auto onceConverter = AudioConverter::create(kChunkFormat, kStreamFormat);
  auto repeatConverter = AudioConverter::create(kChunkFormat, kStreamFormat);
  std::optional<Error> error;
  for (std::uint64_t chunkIndex = 0; chunkIndex < 200; ++chunkIndex) {
    const auto chunk = makeBuffer(kChunkFormat, 960, [&](auto f, auto c) {
      // The channels carry different tones, and the frame index runs on across chunks, as in a
      // real stream.
      return sine(c == 0 ? 300 : 1700, 48000, chunkIndex * 960 + f);
    });
    auto output = PcmBuffer::create(kStreamFormat, 320);
    OnceSupply once(chunk.get());
    ASSERT_EQ(onceConverter->convert(*output, error, once.block()), ConverterOutputStatus::haveData)
        << "chunk " << chunkIndex;
    ASSERT_EQ(output->frameLength(), 320u) << "chunk " << chunkIndex;
    // 320 frames of 2 channels at 2 bytes each make 1280 bytes.
    ASSERT_EQ(output->audioBufferList().buffers[0].dataByteSize, 1280u);

    int calls = 0;
    // This supply would hand out the same chunk again if asked, so one request too many would put
    // repeated audio into the stream. The single call checked below shows that the converter stops
    // asking once the output is full.
    const ConverterInputBlock repeating = [&](std::uint32_t, ConverterInputStatus& status) {
      ++calls;
      status = ConverterInputStatus::haveData;
      return chunk.get();
    };
    ASSERT_EQ(repeatConverter->convert(*output, error, repeating), ConverterOutputStatus::haveData);
    ASSERT_EQ(output->frameLength(), 320u) << "chunk " << chunkIndex;
    ASSERT_EQ(calls, 1) << "chunk " << chunkIndex;
  }
}

// Band kept, aliases removed: tones through 48000 -> 16000 come out at their level or not at all.
TEST(AudioConverterTest, DownsamplingKeepsThePassbandAndRejectsAliases) {
  struct Case {
    double hz;
    double expectedPeak;  // relative to the 0.5 input amplitude
    double tolerance;
  };
  // The output can carry tones up to 8000 Hz. Without the filter, 9000 Hz would fold to 7000,
  // 15000 to 1000 and 23000 to 7000, so a leak would show as a peak. The 1e-4 limit means at least
  // 80 dB of rejection.
  const Case cases[] = {{100, 1.0, 0.01},  {1000, 1.0, 0.01},  {6500, 1.0, 0.01},
                        {9000, 0.0, 1e-4}, {15000, 0.0, 1e-4}, {23000, 0.0, 1e-4}};
  const AudioFormat mono16k(SampleType::float32, 16000, 1, true);
  for (const auto& c : cases) {
    // A new converter for each tone keeps the previous tone's filter history out of the
    // measurement.
    auto converter = AudioConverter::create(kMonoFloat48k, mono16k);
    std::optional<Error> error;
    float peak = 0.0f;
    for (std::uint64_t chunkIndex = 0; chunkIndex < 20; ++chunkIndex) {
      const auto chunk = makeBuffer(kMonoFloat48k, 960, [&](auto f, auto) {
        return sine(c.hz, 48000, chunkIndex * 960 + f);
      });
      auto output = PcmBuffer::create(mono16k, 320);
      OnceSupply supply(chunk.get());
      converter->convert(*output, error, supply.block());
      if (chunkIndex < 5) continue;  // past the onset transient
      for (std::uint32_t f = 0; f < output->frameLength(); ++f) {
        // The peak is read from samples, which need not hit the crest. At 6500 Hz they visit 32
        // phases of the cycle, so the nearest is at most 1/64 of a cycle off and reads at least
        // 0.995 of the crest, inside the 0.01 tolerance.
        peak = std::max(peak, std::fabs(sampleAt(*output, f, 0)));
      }
    }
    EXPECT_NEAR(peak / 0.5, c.expectedPeak, c.tolerance) << c.hz << " Hz";
  }
}

}  // namespace
}  // namespace vellumor::platform
