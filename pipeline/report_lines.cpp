/*
 * Formats status lines into buffers that the caller owns. Most functions wrap the buffer in a
 * LineBuilder, chain text and numbers onto it and return a view of what was written; the output
 * format line goes through snprintf instead. The view points into the buffer, so it holds only
 * until the buffer is reused or destroyed. The builder writes no terminator, so readers must go by
 * the view's length.
 */
#include "pipeline/report_lines.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "pipeline/ring_sample_format.h"
#include "platform/number_format.h"

namespace vellumor {

namespace {
constexpr std::int64_t kReportPeriodChunks = 50;
}  // namespace

// Counter 0 reports too, then 50, 100 and so on.
bool isReportTick(std::int64_t chunkCounter) { return chunkCounter % kReportPeriodChunks == 0; }

namespace {

// Appends text to a report line buffer, cutting what does not fit.
class LineBuilder {
 public:
  explicit LineBuilder(ReportLineBuffer& buffer) : buffer_(buffer) {}

  LineBuilder& operator<<(std::string_view text) {
    // With 5 characters left, a text of 9 leaves its first 5, and text after it adds nothing.
    const std::size_t taken = std::min(text.size(), buffer_.size() - used_);
    std::copy_n(text.data(), taken, buffer_.data() + used_);
    used_ += taken;
    return *this;
  }
  LineBuilder& operator<<(std::int64_t value) {
    return append(std::to_chars(end(), buffer_.data() + buffer_.size(), value));
  }
  // Shortest text that reads back as the same value; short enough to stay off the heap.
  LineBuilder& shortest(double value) { return *this << platform::formatShortest(value); }
  // Passes the float on unwidened: as a double, 0.1f would need 0.10000000149011612 to read back
  // the same.
  LineBuilder& shortest(float value) { return *this << platform::formatShortest(value); }
  // As printf's "%.Nf".
  LineBuilder& fixed(double value, int decimals) {
    return append(std::to_chars(end(), buffer_.data() + buffer_.size(), value,
                                std::chars_format::fixed, decimals));
  }
  // One decimal is all the steering figures carry; printed in the shortest form of that value.
  LineBuilder& tenths(double value) { return shortest(std::round(value * 10.0) / 10.0); }

  std::string_view line() const { return {buffer_.data(), used_}; }

 private:
  char* end() { return buffer_.data() + used_; }
  LineBuilder& append(std::to_chars_result result) {
    // A number that does not fit leaves used_ where it was, so it is left out whole rather than
    // cut to a different value. Shorter text appended afterwards may still fit.
    if (result.ec == std::errc{}) used_ = std::size_t(result.ptr - buffer_.data());
    return *this;
  }

  ReportLineBuffer& buffer_;
  // Never more than the buffer's size, or the room left in the text append would wrap around.
  std::size_t used_ = 0;
};

}  // namespace

std::string_view bufferLevelsLine(ReportLineBuffer& buffer, std::int64_t systemAvailable,
                                  float systemPeak, std::int64_t micAvailable, float micPeak) {
  LineBuilder line(buffer);
  line << "Buffer levels - System: " << systemAvailable << " samples (peak: ";
  line.shortest(systemPeak) << "), Mic: " << micAvailable << " samples (peak: ";
  line.shortest(micPeak) << ")";
  return line.line();
}

// Fixed decimals keep the columns steady from line to line: a peak of 0.5 prints as 0.5000, a gain
// of 1 as 1.00.
std::string_view gateLine(ReportLineBuffer& buffer, const GateReport& report) {
  LineBuilder line(buffer);
  line << "L(Sys): ";
  line.fixed(report.leftPeak, 4) << ", R(Mic): ";
  line.fixed(report.rightPeak, 4) << " | sysRMS: ";
  line.fixed(report.systemRms, 4) << ", micRMS: ";
  line.fixed(report.micRms, 4) << ", gate: " << gateStateName(report.decision.state)
                               << ", sysActive: " << report.activeChunks
                               << ", sysSilent: " << report.silentChunks << ", gain: ";
  line.fixed(report.decision.gain, 2);
  return line.line();
}

std::string_view outputFormatLine(OutputFormatLineBuffer& buffer, std::uint32_t channelCount,
                                  bool interleaved, std::uint32_t frames) {
  const int length =
      std::snprintf(buffer.data(), buffer.size(),
                    "Output format - %" PRIu32 " channels, interleaved: %s, frames: %" PRIu32,
                    channelCount, interleaved ? "true" : "false", frames);
  // snprintf returns the length the full text would have had, or a negative value on error. The
  // clamps turn an error into an empty view and end a cut line before its terminator: 120
  // characters wanted in a buffer of 100 give a view of 99.
  return {buffer.data(),
          std::min(static_cast<std::size_t>(std::max(length, 0)), buffer.size() - 1)};
}

namespace {

// Writes no side name, so the caller puts it in front.
void appendSteering(LineBuilder& line, const SteeringReport& side) {
  line << "clock ";
  line.tenths(side.clockOffsetPpm) << " ppm, fill ";
  line.tenths(side.fillMs) << " ms (target ";
  line.tenths(side.targetMs) << " ms)";
}

}  // namespace

std::string_view steeringLine(ReportLineBuffer& buffer, const SteeringReport& system,
                              const SteeringReport& mic) {
  LineBuilder line(buffer);
  line << "Steering - System: ";
  appendSteering(line, system);
  line << ", Mic: ";
  appendSteering(line, mic);
  return line.line();
}

std::string_view backlogDroppedLine(ReportLineBuffer& buffer, const char* side,
                                    std::int64_t samples) {
  LineBuilder line(buffer);
  line << "Dropped " << samples << " samples (";
  // At 48 samples to the millisecond, 1000 samples print as 20.8 ms.
  line.tenths(double(samples) / kRingSamplesPerMillisecond)
      << " ms) of " << side << " backlog to keep latency bounded";
  return line.line();
}

std::string_view outputDroppedLine(ReportLineBuffer& buffer, std::uint64_t chunks) {
  LineBuilder line(buffer);
  const auto dropped = std::int64_t(chunks);
  // The milliseconds are whole numbers, multiplied before dividing so that any remainder is lost
  // once and not per chunk: 3 chunks of 960 frames are 2880 / 48 = 60 ms.
  line << "Standard output was not read in time: dropped " << dropped << " chunks ("
       << dropped * kChunkFrames / std::int64_t(kRingSamplesPerMillisecond)
       << " ms) of the oldest audio";
  return line.line();
}

const char* talkStateName(TalkState state) {
  switch (state) {
    case TalkState::far:
      return "far";
    case TalkState::near:
      return "near";
    case TalkState::doubleTalk:
      return "double";
    // Idle shares the final return with values outside the enumerators, so the result is never
    // null. Having no default label lets a compiler warn about a state without a case.
    case TalkState::idle:
      break;
  }
  return "idle";
}

// The talk state is that of the latest chunk, while the reduction and the counts cover the whole
// period. A reduction of 0 dB can also mean that the reference was never loud in it, as takeReport
// then has no energies to compare.
std::string_view echoCancelLine(ReportLineBuffer& buffer, const EchoCancelReport& report) {
  LineBuilder line(buffer);
  line << "Echo canceller - delay: ";
  line.tenths(report.delayMs) << " ms, echo reduction: ";
  line.tenths(report.reductionDb) << " dB, talk: " << talkStateName(report.state)
                                  << ", double talk: " << report.doubleTalkChunks << " of "
                                  << report.chunks << " chunks";
  return line.line();
}

}  // namespace vellumor
