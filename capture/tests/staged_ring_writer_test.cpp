// The end of a capture run travels with the samples: the ring's mark lands between the two runs'
// samples however the moves into the ring fall.

#include "capture/staged_ring_writer.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vellumor {
namespace {

// A serial queue whose items wait until the test runs them; idle (so moves run in place) unless
// the test holds it busy.
class HeldQueue final : public platform::Queue {
 public:
  const std::string& label() const override { return label_; }
  void async(platform::Task task) override { items_.push_back(std::move(task)); }
  void sync(const platform::Task& task) override { task(); }
  void asyncAfter(platform::Duration, platform::Task task) override { async(std::move(task)); }
  bool isCurrent() const override { return false; }
  bool runHereIfIdle(const platform::Task& task) override {
    if (busy || !items_.empty()) return false;
    task();
    return true;
  }
  void runItems() {
    while (!items_.empty()) {
      const platform::Task task = std::move(items_.front());
      items_.pop_front();
      task();
    }
  }

  bool busy = false;

 private:
  std::string label_ = "test.ring";
  std::deque<platform::Task> items_;
};

struct Step {
  enum Kind { write, markRestart, release } kind;
  std::size_t count = 0;
};

struct MarkCase {
  std::string name;
  bool busy;  // the ring's queue stays busy until a release step
  std::vector<Step> steps;
  std::int64_t expectedBeforeRestart;
  std::int64_t expectedAvailable;
};

class StagedRingWriterMarks : public testing::TestWithParam<MarkCase> {};

TEST_P(StagedRingWriterMarks, LandBetweenTheTwoRunsSamples) {
  const MarkCase& markCase = GetParam();
  auto ring = std::make_shared<AudioRingBuffer>(64);
  auto queue = std::make_shared<HeldQueue>();
  queue->busy = markCase.busy;
  const auto writer = StagedRingWriter::make(ring, queue);
  const std::vector<float> samples(16, 0.5f);
  for (const Step& step : markCase.steps) {
    switch (step.kind) {
      case Step::write:
        writer->write(std::span<const float>(samples.data(), step.count));
        break;
      case Step::markRestart:
        writer->markRestart();
        break;
      case Step::release:
        queue->busy = false;
        queue->runItems();
        break;
    }
  }
  EXPECT_EQ(ring->unreadBeforeRestart(), markCase.expectedBeforeRestart);
  EXPECT_EQ(ring->availableCount(), markCase.expectedAvailable);
  queue->runItems();  // a queued move holds the writer until it runs
}

const Step write3{Step::write, 3};
const Step write2{Step::write, 2};
const Step mark{Step::markRestart};
const Step release{Step::release};

INSTANTIATE_TEST_SUITE_P(
    Moves, StagedRingWriterMarks,
    testing::Values(
        MarkCase{"InPlace", false, {write3, mark, write2}, 3, 5},
        MarkCase{"InOneQueuedMove", true, {write3, mark, write2, release}, 3, 5},
        MarkCase{"AtTheEndOfAMove", true, {write3, mark, release, write2}, 3, 5},
        MarkCase{"BeforeAnySample", true, {mark, write3, release}, 0, 3},
        MarkCase{
            "TheLaterOfTwoInOneMove", true, {write3, mark, write2, mark, write3, release}, 5, 8},
        MarkCase{"NotBeforeItsSamplesMove", true, {write3, mark}, -1, 0}),
    [](const testing::TestParamInfo<MarkCase>& param) { return param.param.name; });

// A capture stamp reaches the ring with its sample, at that sample's position, in place or with a
// queued move (which passes the latest of the stamps it carries).
TEST(StagedRingWriterStamps, ReachTheRingWithTheirSample) {
  auto ring = std::make_shared<AudioRingBuffer>(64);
  auto queue = std::make_shared<HeldQueue>();
  const auto writer = StagedRingWriter::make(ring, queue);
  const std::vector<float> samples(16, 0.5f);
  writer->stampNext(1.0);
  writer->write(std::span<const float>(samples.data(), 3));
  auto stamp = ring->takeStamp();
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->hostSeconds, 1.0);
  EXPECT_EQ(stamp->position, 0);

  queue->busy = true;
  writer->stampNext(2.0);
  writer->write(std::span<const float>(samples.data(), 5));
  writer->stampNext(3.0);
  writer->write(std::span<const float>(samples.data(), 2));
  EXPECT_FALSE(ring->takeStamp().has_value());
  queue->busy = false;
  queue->runItems();
  stamp = ring->takeStamp();
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->hostSeconds, 3.0);
  EXPECT_EQ(stamp->position, 8);
  EXPECT_FALSE(ring->takeStamp().has_value());
}

}  // namespace
}  // namespace vellumor
