/*
 * Pushes and pops on one thread to check what a lagging reader of an OutputChunkQueue gets: the
 * newest chunks that fit, oldest first, with the loss reported by the first pop. A second test
 * covers chunks shorter and longer than a slot.
 */
#include "platform/output_chunk_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vellumor::platform {
namespace {

constexpr std::size_t kChunkBytes = 1280;

// A chunk whose every byte tells its number, so a torn or mixed-up copy shows.
std::vector<std::byte> numbered(std::uint64_t number) {
  std::vector<std::byte> chunk(kChunkBytes);
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    chunk[i] = std::byte((number * 7 + i / 8) & 0xFF);
  }
  // Overwrites the first eight bytes, from which numberOf reads the number back and rebuilds the
  // whole chunk to compare.
  std::memcpy(chunk.data(), &number, sizeof number);
  return chunk;
}

// The number of a chunk copied out, or -1 when its bytes do not all agree with it.
std::int64_t numberOf(const std::vector<std::byte>& chunk, std::size_t bytes) {
  std::uint64_t number = 0;
  std::memcpy(&number, chunk.data(), sizeof number);
  return bytes == kChunkBytes && chunk == numbered(number) ? std::int64_t(number) : -1;
}

TEST(OutputChunkQueue, AWriterThatLagsLosesTheOldestChunksWholeAndCountsThem) {
  struct Case {
    std::size_t pushed;
    std::uint64_t firstPopped;  // the oldest still held
  };
  // With four slots, 3 or 4 pushes lose nothing, 5 lose chunk 0, and 11 lose chunks 0 to 6 and
  // keep 7 to 10.
  for (const Case c : {Case{3, 0}, Case{4, 0}, Case{5, 1}, Case{11, 7}}) {
    OutputChunkQueue queue(4, kChunkBytes);
    for (std::uint64_t n = 0; n < c.pushed; ++n) queue.push(numbered(n));
    std::vector<std::byte> into(queue.slotBytes());
    const auto first = queue.pop(into);
    ASSERT_TRUE(first.taken);
    // Numbering starts at 0, so the oldest number still held equals the count of chunks lost.
    EXPECT_EQ(first.dropped, c.firstPopped) << c.pushed;
    EXPECT_EQ(numberOf(into, first.bytes), std::int64_t(c.firstPopped)) << c.pushed;
    for (std::uint64_t n = c.firstPopped + 1; n < c.pushed; ++n) {
      const auto next = queue.pop(into);
      EXPECT_EQ(next.dropped, 0u);
      EXPECT_EQ(numberOf(into, next.bytes), std::int64_t(n));
    }
    EXPECT_FALSE(queue.pop(into).taken);
    // Dropped chunks count as passed: for 11 pushes, 7 dropped and 4 popped.
    EXPECT_EQ(queue.passedCount(), queue.pushedCount());
  }
}

TEST(OutputChunkQueue, KeepsEachChunksOwnSizeAndCutsOneTooLong) {
  OutputChunkQueue queue(2, 16);
  const std::array<std::byte, 5> shorter{};
  const std::array<std::byte, 20> longer{};
  queue.push(shorter);
  queue.push(longer);
  std::vector<std::byte> into(queue.slotBytes());
  EXPECT_EQ(queue.pop(into).bytes, 5u);
  EXPECT_EQ(queue.pop(into).bytes, 16u);
}

}  // namespace
}  // namespace vellumor::platform
