#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_runtime.h"
#include "platform/posix/tests/test_support.h"

namespace vellumor::platform::posix {
namespace {

constexpr std::size_t kChunkBytes = 1280;

std::vector<std::byte> chunkNumbered(std::uint64_t number) {
  std::vector<std::byte> chunk(kChunkBytes, std::byte(number & 0xFF));
  std::memcpy(chunk.data(), &number, sizeof number);
  return chunk;
}

// The numbers of the whole chunks in `bytes`; -1 for one whose bytes do not agree with its number.
std::vector<std::int64_t> chunkNumbers(const std::string& bytes) {
  std::vector<std::int64_t> numbers;
  for (std::size_t at = 0; at + kChunkBytes <= bytes.size(); at += kChunkBytes) {
    std::uint64_t number = 0;
    std::memcpy(&number, bytes.data() + at, sizeof number);
    const auto expected = chunkNumbered(number);
    const bool whole = std::memcmp(expected.data(), bytes.data() + at, kChunkBytes) == 0;
    numbers.push_back(whole ? std::int64_t(number) : -1);
  }
  return numbers;
}

// A host that reads, then stops reading while the tool makes many more chunks than the pipe and
// the queue hold, then reads again: the maker never waits, and the host gets whole chunks in
// order, the newest last, every chunk either read or counted in one report of the stall.
TEST(ThreadedChunkOutputTest, AReaderThatStopsCostsTheOldestChunksWholeAndOneReport) {
  PosixRuntime runtime;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  auto output = runtime.process().openChunkOutput(ends[1], 4, kChunkBytes);

  constexpr std::uint64_t kRead = 10;
  constexpr std::uint64_t kUnread = 400;
  for (std::uint64_t n = 0; n < kRead; ++n) output->writeChunk(chunkNumbered(n));
  std::string got(kRead * kChunkBytes, '\0');
  ASSERT_EQ(read(ends[0], got.data(), got.size()), ssize_t(got.size()));
  for (std::uint64_t n = kRead; n < kRead + kUnread; ++n) output->writeChunk(chunkNumbered(n));

  std::string rest;
  std::thread reader([&rest, readEnd = ends[0]] {
    char buffer[8192];
    for (ssize_t size = 0; (size = read(readEnd, buffer, sizeof buffer)) > 0;) {
      rest.append(buffer, std::size_t(size));
    }
  });
  std::uint64_t dropped = 0;
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (dropped == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    dropped = output->takeStallDrops();
  }
  output.reset();
  close(ends[1]);
  reader.join();
  close(ends[0]);

  const auto numbers = chunkNumbers(got + rest);
  EXPECT_EQ(rest.size() % kChunkBytes, 0u);
  ASSERT_FALSE(numbers.empty());
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    ASSERT_GT(numbers[i], numbers[i - 1]) << "chunk " << i;
  }
  EXPECT_EQ(numbers.back(), std::int64_t(kRead + kUnread - 1));
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(numbers.size() + dropped, kRead + kUnread);
}

}  // namespace
}  // namespace vellumor::platform::posix
