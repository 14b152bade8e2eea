#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/output_chunk_queue.h"

namespace vellumor::platform {
namespace {

constexpr std::size_t kChunkBytes = 1280;
constexpr std::uint64_t kChunks = 20000;

// The maker pushes as fast as it can while the writer takes its time now and then: every chunk
// the writer gets is whole and newer than the last, and every chunk is either got or counted as
// dropped.
TEST(OutputChunkQueueThreaded, ALaggingWriterGetsWholeChunksInOrderAndCountsTheRest) {
  OutputChunkQueue queue(8, kChunkBytes);
  std::thread maker([&queue] {
    std::vector<std::byte> chunk(kChunkBytes);
    for (std::uint64_t n = 1; n <= kChunks; ++n) {
      for (std::size_t i = 0; i < chunk.size(); i += sizeof n) std::memcpy(&chunk[i], &n, sizeof n);
      queue.push(chunk);
    }
  });
  std::vector<std::byte> into(queue.slotBytes());
  std::uint64_t last = 0, got = 0, dropped = 0, torn = 0;
  while (last < kChunks) {
    queue.waitUntilPushed();
    const auto popped = queue.pop(into);
    dropped += popped.dropped;
    if (!popped.taken) continue;
    ++got;
    std::uint64_t number = 0;
    std::memcpy(&number, into.data(), sizeof number);
    for (std::size_t i = 0; i < popped.bytes; i += sizeof number) {
      std::uint64_t word = 0;
      std::memcpy(&word, &into[i], sizeof word);
      torn += word != number ? 1 : 0;
    }
    EXPECT_GT(number, last);
    last = number;
    if (got % 64 == 0) std::this_thread::yield();
  }
  maker.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(got + dropped, kChunks);
}

}  // namespace
}  // namespace vellumor::platform
