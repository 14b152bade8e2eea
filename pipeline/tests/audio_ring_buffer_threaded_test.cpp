#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "pipeline/audio_ring_buffer.h"

namespace vellumor {
namespace {

// A writer and a reader on two threads: every sample arrives once, in order, with no torn update.
TEST(AudioRingBufferThreaded, ConcurrentWriterAndReaderKeepOrder) {
  constexpr std::int64_t kTotal = 200000;
  AudioRingBuffer ring(kTotal);  // never overflows, so nothing may be lost
  std::thread writer([&ring] {
    std::vector<float> block(37);
    float next = 1.0f;
    for (std::int64_t written = 0; written < kTotal;) {
      const auto count =
          std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), kTotal - written);
      for (std::int64_t i = 0; i < count; ++i) {
        block[static_cast<std::size_t>(i)] = next++;
      }
      ring.write(block, count);
      written += count;
    }
  });
  std::vector<float> received;
  received.reserve(kTotal);
  std::vector<float> chunk(960);
  while (static_cast<std::int64_t>(received.size()) < kTotal) {
    // The only reader: what is available now stays available until this read.
    const auto count = std::min<std::int64_t>(ring.availableCount(), 960);
    ring.read(chunk, count);
    received.insert(received.end(), chunk.begin(), chunk.begin() + count);
  }
  writer.join();
  for (std::size_t i = 0; i < received.size(); ++i) {
    ASSERT_EQ(received[i], static_cast<float>(i + 1)) << "sample " << i;
  }
}

}  // namespace
}  // namespace vellumor
