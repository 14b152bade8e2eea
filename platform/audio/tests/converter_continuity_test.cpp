/*
 * Checks that cutting a signal into blocks leaves no trace in the converted result. For each path
 * it converts 150 blocks' worth of signal in one call with one converter, then the same signal
 * block by block with a second one, and compares the joined output sample by sample. This works
 * only because one converter serves all the blocks of a path and the signal depends on the
 * absolute frame index alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/audio/audio_converter.h"
#include "platform/audio/tests/converter_test_support.h"

namespace vellumor::platform {
namespace {

using test::makeBuffer;
using test::OnceSupply;
using test::sampleAt;

// A test signal with content across the band and different content per channel.
float signalAt(std::uint64_t frame, std::uint32_t channel, double rate) {
  // Computed in double from the absolute frame, so a frame has the same value whether it is
  // generated in a block or in the whole. The amplitudes sum to 0.6, far from clipping, and the
  // highest tone, 7400 Hz, stays below the 8000 Hz limit of the 16000 Hz formats.
  const double t = double(frame) / rate;
  return float(0.3 * std::sin(2 * 3.14159265358979 * (220.0 + 110.0 * channel) * t) +
               0.2 * std::sin(2 * 3.14159265358979 * (3100.0 + 700.0 * channel) * t) +
               0.1 * std::sin(2 * 3.14159265358979 * 7400.0 * t));
}

struct Path {
  const char* name;
  AudioFormat from;
  AudioFormat to;
  std::uint32_t blockFrames;
  bool exactCapacity;  // capacity = frames x ratio truncated (the stream), else ceil(...) + 32
  float tolerance;     // one 16-bit step for integer output
};

std::uint32_t capacityFor(const Path& path) {
  // 960 frames from 48000 to 16000 give exactly 320. 100 frames from 44100 to 48000 give 108.84,
  // hence 109 + 32 = 141, which leaves room to spare so that the input can drain completely.
  const double frames = double(path.blockFrames) * path.to.sampleRate() / path.from.sampleRate();
  return path.exactCapacity ? std::uint32_t(frames) : std::uint32_t(std::ceil(frames)) + 32;
}

std::vector<std::vector<float>> channelsOf(const PcmBuffer& buffer) {
  std::vector<std::vector<float>> channels(buffer.format().channelCount());
  for (std::uint32_t c = 0; c < channels.size(); ++c) {
    for (std::uint32_t f = 0; f < buffer.frameLength(); ++f)
      channels[c].push_back(sampleAt(buffer, f, c));
  }
  return channels;
}

// A long signal converted block by block equals the same signal converted in one piece, and no
// block leaves input behind (the capture paths hand each block over once).
TEST(ConverterContinuityTest, BlockByBlockEqualsOnePiece) {
  // Blocks of 100 frames at 44100 Hz do not map to a whole number of output frames, so the
  // fractional position has to carry over from block to block. A path that rounded per block would
  // drift.
  const Path paths[] = {
      {"stream 48000 stereo -> 16000 s16", AudioFormat::standard(48000, 2),
       AudioFormat(SampleType::int16, 16000, 2, true), 960, true, 1.0f / 32768.0f},
      {"mic 16000 -> 48000", AudioFormat::standard(16000, 1), AudioFormat::standard(48000, 1), 160,
       false, 1e-6f},
      {"mic 44100 in 100s -> 48000", AudioFormat::standard(44100, 1),
       AudioFormat::standard(48000, 1), 100, false, 1e-6f},
      {"mic 44100 in 4096s -> 48000", AudioFormat::standard(44100, 1),
       AudioFormat::standard(48000, 1), 4096, false, 1e-6f},
      {"mic 96000 stereo -> 48000 mono", AudioFormat(SampleType::float32, 96000, 2, true),
       AudioFormat::standard(48000, 1), 512, false, 1e-6f},
      {"tap 44100 s16 stereo -> 48000 mono", AudioFormat(SampleType::int16, 44100, 2, true),
       AudioFormat::standard(48000, 1), 441, false, 1e-6f},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    const std::uint32_t blocks = 150;
    const std::uint32_t totalFrames = blocks * path.blockFrames;
    const auto whole = makeBuffer(path.from, totalFrames, [&](auto f, auto c) {
      return signalAt(f, c, path.from.sampleRate());
    });
    auto wholeConverter = AudioConverter::create(path.from, path.to);
    // The spare 64 frames keep the output from filling up, so the status below must be
    // inputRanDry. On the stream path that is 320 * 150 + 64 = 48064 for 48000 frames.
    auto wholeOut = PcmBuffer::create(path.to, capacityFor(path) * blocks + 64);
    std::optional<Error> error;
    OnceSupply wholeSupply(whole.get());
    ASSERT_EQ(wholeConverter->convert(*wholeOut, error, wholeSupply.block()),
              ConverterOutputStatus::inputRanDry);
    const auto expected = channelsOf(*wholeOut);

    // Created once per path, outside the block loop: its filter history is what joins the blocks.
    auto converter = AudioConverter::create(path.from, path.to);
    std::vector<std::vector<float>> actual(path.to.channelCount());
    for (std::uint32_t b = 0; b < blocks; ++b) {
      const auto block = makeBuffer(path.from, path.blockFrames, [&](auto f, auto c) {
        // Widened before multiplying, and offset by the blocks already sent, so the signal runs on
        // where the last block ended.
        return signalAt(std::uint64_t(b) * path.blockFrames + f, c, path.from.sampleRate());
      });
      auto out = PcmBuffer::create(path.to, capacityFor(path));
      OnceSupply supply(block.get());
      const auto status = converter->convert(*out, error, supply.block());
      // A full exact-size output, or a drained input: never a backlog.
      ASSERT_EQ(status, path.exactCapacity ? ConverterOutputStatus::haveData
                                           : ConverterOutputStatus::inputRanDry)
          << "block " << b;
      if (path.exactCapacity) {
        // No block may come up short, the first included, although the filter starts without any
        // history.
        ASSERT_EQ(out->frameLength(), capacityFor(path)) << "block " << b;
      }
      const auto channels = channelsOf(*out);
      for (std::uint32_t c = 0; c < channels.size(); ++c) {
        actual[c].insert(actual[c].end(), channels[c].begin(), channels[c].end());
      }
    }

    for (std::uint32_t c = 0; c < expected.size(); ++c) {
      // Equal lengths rule out frames lost or repeated at the block borders, which the sample
      // comparison could otherwise run past.
      ASSERT_EQ(actual[c].size(), expected[c].size()) << "channel " << c;
      float worst = 0.0f;
      for (std::size_t i = 0; i < expected[c].size(); ++i) {
        worst = std::max(worst, std::fabs(actual[c][i] - expected[c][i]));
      }
      // The float paths allow only tiny arithmetic differences; the integer path allows a full
      // step, since a value close to a half can round either way.
      EXPECT_LE(worst, path.tolerance) << "channel " << c;
    }
    // The output carries the signal, not silence: the 16-bit steps above would hide a dead path.
    EXPECT_GT(*std::max_element(expected[0].begin(), expected[0].end()), 0.3f);
  }
}

}  // namespace
}  // namespace vellumor::platform
