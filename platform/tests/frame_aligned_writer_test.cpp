/*
 * Sends numbered chunks through a FrameAlignedWriter into a scripted output and compares the bytes
 * that arrive with slices of those chunks. A WriterCase holds both the script of answers and the
 * slices that must come through, so one test body serves the whole table. Together the cases fix
 * when the rest of a chunk is given up and how a frame already begun is finished first.
 */
#include "platform/frame_aligned_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace vellumor::platform {
namespace {

// A descriptor that answers each write from a script: a positive number accepts at most that many
// bytes, 0 accepts nothing, -1 fails with EPIPE. Once the script is used up, writes accept all.
class ScriptedOutput : public ProcessServices {
 public:
  explicit ScriptedOutput(std::deque<int> script) : script_(std::move(script)) {}

  void writeStderrLine(std::string_view) override {}
  WriteOutcome write(int fileDescriptor, const std::byte* data, std::size_t size) override {
    EXPECT_EQ(fileDescriptor, 1);
    std::size_t accepted = size;
    if (!script_.empty()) {
      const int answer = script_.front();
      script_.pop_front();
      if (answer < 0) {
        return {0, EPIPE};
      }
      // An answer above the size offered accepts just that size, so a script need not know how
      // much is left.
      accepted = std::min(size, static_cast<std::size_t>(answer));
    }
    received.insert(received.end(), data, data + accepted);
    return {accepted, 0};
  }
  [[noreturn]] void exit(int) override { std::abort(); }
  void handleInterrupts(Task) override {}

  std::vector<std::byte> received;

 private:
  std::deque<int> script_;
};

// A slice [from, to) of chunk number `chunk`.
struct Slice {
  int chunk;
  std::size_t from;
  std::size_t to;
};

// Chunks 0 to chunkCount - 1 are written in turn; the expected slices are joined in the order
// listed.
struct WriterCase {
  std::string name;
  int chunkCount;
  std::deque<int> script;
  std::vector<Slice> expected;
};

constexpr std::size_t kChunkBytes = 1280;

// Every byte of every chunk distinct enough to tell where it came from.
std::vector<std::byte> chunkBytes(int chunk) {
  std::vector<std::byte> bytes(kChunkBytes);
  for (std::size_t i = 0; i < kChunkBytes; ++i) {
    // Steps of 7 go through all 256 values before repeating, and chunk 1 starts at 131 where chunk
    // 0 starts at 0.
    bytes[i] = static_cast<std::byte>((static_cast<std::size_t>(chunk) * 131 + i * 7) & 0xFF);
  }
  return bytes;
}

class FrameAlignedWriterScript : public testing::TestWithParam<WriterCase> {};

TEST_P(FrameAlignedWriterScript, ContinuesShortWritesAndNeverLosesAlignment) {
  const WriterCase& writerCase = GetParam();
  ScriptedOutput output(writerCase.script);
  // Frames are 4 bytes. One writer serves all chunks of a case, because the rest of a torn frame
  // has to outlive the call that tore it.
  FrameAlignedWriter writer(4);
  for (int chunk = 0; chunk < writerCase.chunkCount; ++chunk) {
    writer.write(output, 1, chunkBytes(chunk));
  }
  std::vector<std::byte> expected;
  for (const Slice& slice : writerCase.expected) {
    const auto bytes = chunkBytes(slice.chunk);
    expected.insert(expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(slice.from),
                    bytes.begin() + static_cast<std::ptrdiff_t>(slice.to));
  }
  EXPECT_EQ(output.received, expected);
  EXPECT_EQ(output.received.size() % 4, 0u);
}

// In TornFrameStaysPendingWhileWritesFail, chunk 0 gets 1279 bytes out and then 0, so one byte
// stays pending. Chunk 1 meets -1 and is lost whole. Chunk 2 gets that byte out, then fails on the
// frame boundary and is lost too. Chunk 3 passes complete.
INSTANTIATE_TEST_SUITE_P(
    Scripts, FrameAlignedWriterScript,
    testing::Values(
        WriterCase{"WholeChunksBackToBack", 3, {}, {{0, 0, 1280}, {1, 0, 1280}, {2, 0, 1280}}},
        WriterCase{"ShortWritesAreContinued", 2, {100, 1, 3, 500}, {{0, 0, 1280}, {1, 0, 1280}}},
        WriterCase{
            "ZeroOnAFrameBoundaryDropsTheRestOnly", 2, {400, 0}, {{0, 0, 400}, {1, 0, 1280}}},
        WriterCase{
            "FailureOnAFrameBoundaryDropsTheRestOnly", 2, {400, -1}, {{0, 0, 400}, {1, 0, 1280}}},
        WriterCase{
            "TornFrameIsCompletedBeforeTheNextChunk", 2, {401, -1}, {{0, 0, 404}, {1, 0, 1280}}},
        WriterCase{"TornFrameStaysPendingWhileWritesFail",
                   4,
                   {1279, 0, -1, 1, -1},
                   {{0, 0, 1280}, {3, 0, 1280}}},
        WriterCase{
            "PartlyCompletedTornFrameKeepsItsRest", 3, {2, -1, 1, 0}, {{0, 0, 4}, {2, 0, 1280}}}),
    [](const testing::TestParamInfo<WriterCase>& param) { return param.param.name; });

}  // namespace
}  // namespace vellumor::platform
