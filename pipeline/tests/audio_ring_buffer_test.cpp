#include "pipeline/audio_ring_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vellumor {
namespace {

// One operation of a scripted case. Writes store the next `count` values of the running sequence
// 1, 2, 3, ...; reads expect `realCount` consecutive values from `firstValue`, then zeros.
struct Step {
  enum class Kind { write, read } kind;
  std::int64_t count;
  std::int64_t expectedAvailable;
  float firstValue = 0.0f;
  std::int64_t realCount = 0;
};

Step writeOf(std::int64_t count, std::int64_t expectedAvailable) {
  return {Step::Kind::write, count, expectedAvailable};
}
Step readOf(std::int64_t count, std::int64_t expectedAvailable, float firstValue,
            std::int64_t realCount) {
  return {Step::Kind::read, count, expectedAvailable, firstValue, realCount};
}

struct RingCase {
  std::string name;
  std::int64_t capacity;
  std::vector<Step> steps;
};

// A writer ahead of its reader by a steady margin, for `rounds` write-then-read pairs: long enough
// to carry the read position through the ring's storage many times over.
std::vector<Step> steadyStream(std::int64_t prefill, std::int64_t block, std::int64_t rounds) {
  std::vector<Step> steps{writeOf(prefill, prefill)};
  std::int64_t written = prefill;
  std::int64_t taken = 0;
  for (std::int64_t round = 0; round < rounds; ++round) {
    written += block;
    steps.push_back(writeOf(block, written - taken));
    taken += block;
    steps.push_back(readOf(block, written - taken, float(taken - block + 1), block));
  }
  return steps;
}

constexpr float kUntouched = -7.0f;

class AudioRingBufferScript : public testing::TestWithParam<RingCase> {};

TEST_P(AudioRingBufferScript, DeliversOldestSamplesThenZeros) {
  const RingCase& ringCase = GetParam();
  AudioRingBuffer ring(ringCase.capacity);
  EXPECT_EQ(ring.availableCount(), 0);
  float nextValue = 1.0f;
  for (std::size_t stepIndex = 0; stepIndex < ringCase.steps.size(); ++stepIndex) {
    const Step& step = ringCase.steps[stepIndex];
    SCOPED_TRACE("step " + std::to_string(stepIndex));
    if (step.kind == Step::Kind::write) {
      std::vector<float> data(static_cast<std::size_t>(step.count) + 3, kUntouched);
      for (std::int64_t i = 0; i < step.count; ++i) {
        data[static_cast<std::size_t>(i)] = nextValue++;
      }
      ring.write(data, step.count);
    } else {
      // Two spare elements past `count` show that nothing beyond it is written.
      std::vector<float> data(static_cast<std::size_t>(step.count) + 2, kUntouched);
      ring.read(data, step.count);
      for (std::int64_t i = 0; i < step.count; ++i) {
        const float expected = i < step.realCount ? step.firstValue + static_cast<float>(i) : 0.0f;
        ASSERT_EQ(data[static_cast<std::size_t>(i)], expected) << "element " << i;
      }
      EXPECT_EQ(data[static_cast<std::size_t>(step.count)], kUntouched);
      EXPECT_EQ(data[static_cast<std::size_t>(step.count) + 1], kUntouched);
    }
    EXPECT_EQ(ring.availableCount(), step.expectedAvailable);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, AudioRingBufferScript,
    testing::Values(
        RingCase{"EmptyRingReadsZerosAndStaysAtTheStart",
                 240000,
                 {readOf(960, 0, 0, 0), writeOf(3, 3), readOf(3, 0, 1, 3)}},
        RingCase{"ShortFillIsPaddedWithZeros", 240000, {writeOf(500, 500), readOf(960, 0, 1, 500)}},
        RingCase{"LongFillIsTakenOneChunkAtATime",
                 240000,
                 {writeOf(2000, 2000), readOf(960, 1040, 1, 960), readOf(960, 80, 961, 960),
                  readOf(960, 0, 1921, 80)}},
        RingCase{"WriteOfCapacityPlusFiveKeepsItsNewestSamples",
                 16,
                 {writeOf(21, 16), readOf(16, 0, 6, 16), writeOf(3, 3), readOf(3, 0, 22, 3)}},
        RingCase{"WriteIntoFullRingDiscardsTheOldest",
                 16,
                 {writeOf(16, 16), writeOf(10, 16), readOf(16, 0, 11, 16)}},
        RingCase{"WriteFarBeyondCapacityWrapsOverItself", 4, {writeOf(11, 4), readOf(4, 0, 8, 4)}},
        RingCase{"ZeroCountsChangeNothing",
                 8,
                 {writeOf(5, 5), writeOf(0, 5), readOf(0, 5, 0, 0), readOf(5, 0, 1, 5)}},
        RingCase{"OrderHoldsAcrossManyWraps",
                 7,
                 {writeOf(5, 5), readOf(4, 1, 1, 4), writeOf(6, 7), readOf(7, 0, 5, 7),
                  writeOf(3, 3), readOf(3, 0, 12, 3), writeOf(7, 7), readOf(7, 0, 15, 7),
                  writeOf(6, 6), readOf(2, 4, 22, 2), writeOf(5, 7), readOf(9, 0, 26, 7)}},
        // Whether or not the unread run is short enough to be moved to the front of the storage.
        RingCase{"OrderHoldsWithAShortBacklogOverManySeconds", 240000,
                 steadyStream(3000, 960, 600)},
        RingCase{"OrderHoldsWithALongBacklogOverManySeconds", 240000,
                 steadyStream(20000, 4096, 150)}),
    [](const testing::TestParamInfo<RingCase>& param) { return param.param.name; });

TEST(AudioRingBufferGuarantees, BrokenGuaranteesStopTheProcessWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<float> data(4, 0.0f);
  EXPECT_DEATH(AudioRingBuffer(0), "capacity must be positive");
  EXPECT_DEATH(AudioRingBuffer(-5), "capacity must be positive");
  AudioRingBuffer ring(8);
  EXPECT_DEATH(ring.write(data, -1), "write: count must not be negative");
  EXPECT_DEATH(ring.write(data, 5), "write: count exceeds the elements of data");
  EXPECT_DEATH(ring.read(data, -1), "read: count must not be negative");
  EXPECT_DEATH(ring.read(data, 5), "read: count exceeds the elements of data");
}

// What the mixer's reader asks of a ring besides reads: drop the oldest samples (never more than
// wait, across the wrap), and learn the writer's block size from its largest write.
TEST(AudioRingBufferReaderAids, DiscardsOldestAndReportsTheLargestWriteSinceAsked) {
  AudioRingBuffer ring(8);
  EXPECT_EQ(ring.takeLargestWrite(), 0);
  const std::vector<float> samples{1, 2, 3, 4, 5, 6};
  ring.write(samples, 6);
  ring.write(samples, 4);  // overflows by two: 3 4 5 6 1 2 3 4 wait
  EXPECT_EQ(ring.takeLargestWrite(), 6);
  EXPECT_EQ(ring.takeLargestWrite(), 0);
  ring.discardOldest(3);
  std::vector<float> out(5, -1.0f);
  ring.read(out, 5);
  EXPECT_EQ(out, (std::vector<float>{6, 1, 2, 3, 4}));
  ring.write(samples, 2);
  ring.discardOldest(10);
  EXPECT_EQ(ring.availableCount(), 0);
  EXPECT_EQ(ring.takeLargestWrite(), 2);
}

// Capture stamps count every sample ever written, the latest since asked is kept, and the read
// position counts reads, drops and what overflow pushed out alike.
TEST(AudioRingBufferReaderAids, KeepsTheLatestStampAndCountsPositions) {
  AudioRingBuffer ring(8);
  EXPECT_FALSE(ring.takeStamp().has_value());
  const std::vector<float> samples{1, 2, 3, 4, 5, 6};
  ring.write(samples, 6);
  ring.stamp(1.0, 6);
  ring.write(samples, 4);  // overflows by two
  ring.stamp(2.0, 4);
  const auto stamp = ring.takeStamp();
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->hostSeconds, 2.0);
  EXPECT_EQ(stamp->position, 6);
  EXPECT_FALSE(ring.takeStamp().has_value());
  EXPECT_EQ(ring.readPosition(), 2);
  std::vector<float> out(3);
  ring.read(out, 3);
  ring.discardOldest(1);
  EXPECT_EQ(ring.readPosition(), 6);
}

// The end of the writer's run: it stays where it was marked while reads, drops and overflow take
// the samples before it, is passed only once they are all gone, a later mark replaces it, and the
// new run's block size is learnt afresh.
TEST(AudioRingBufferReaderAids, KeepsTheEndOfTheWritersRunUntilTheReadsReachIt) {
  AudioRingBuffer ring(8);
  EXPECT_EQ(ring.unreadBeforeRestart(), -1);
  EXPECT_FALSE(ring.passRestart());
  const std::vector<float> samples{1, 2, 3, 4, 5, 6};
  ring.write(samples, 5);
  ring.markRestart();
  EXPECT_EQ(ring.takeLargestWrite(), 0);
  ring.write(samples, 2);
  EXPECT_EQ(ring.unreadBeforeRestart(), 5);
  std::vector<float> out(2);
  ring.read(out, 2);
  ring.discardOldest(1);
  EXPECT_EQ(ring.unreadBeforeRestart(), 2);
  EXPECT_FALSE(ring.passRestart());
  ring.write(samples, 5);  // overflows by one: the oldest sample before the mark makes room
  EXPECT_EQ(ring.unreadBeforeRestart(), 1);
  ring.read(out, 2);  // reads across the mark; it stays reached, not passed
  EXPECT_EQ(ring.unreadBeforeRestart(), 0);
  EXPECT_TRUE(ring.passRestart());
  EXPECT_EQ(ring.unreadBeforeRestart(), -1);
  EXPECT_FALSE(ring.passRestart());

  ring.markRestart();
  ring.write(samples, 1);
  ring.markRestart();  // a second restart before the reads reached the first
  EXPECT_EQ(ring.unreadBeforeRestart(), ring.availableCount());
}

}  // namespace
}  // namespace vellumor
