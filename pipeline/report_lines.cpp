#include "pipeline/report_lines.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "platform/number_format.h"

namespace vellumor {

namespace {
constexpr std::int64_t kReportPeriodChunks = 50;
}

bool isReportTick(std::int64_t chunkCounter) { return chunkCounter % kReportPeriodChunks == 0; }

std::string bufferLevelsLine(std::int64_t systemAvailable, float systemPeak,
                             std::int64_t micAvailable, float micPeak) {
  using platform::formatShortest;
  return "DEBUG: Buffer levels - System: " + std::to_string(systemAvailable) +
         " samples (peak: " + formatShortest(systemPeak) +
         "), Mic: " + std::to_string(micAvailable) + " samples (peak: " + formatShortest(micPeak) +
         ")";
}

std::string gateLine(const GateReport& report) {
  using platform::formatFixed;
  return "DEBUG: L(Sys): " + formatFixed(report.leftPeak, 4) +
         ", R(Mic): " + formatFixed(report.rightPeak, 4) +
         " | sysRMS: " + formatFixed(report.systemRms, 4) +
         ", micRMS: " + formatFixed(report.micRms, 4) +
         ", gate: " + gateStateName(report.decision.state) +
         ", sysActive: " + std::to_string(report.activeChunks) +
         ", sysSilent: " + std::to_string(report.silentChunks) +
         ", gain: " + formatFixed(report.decision.gain, 2);
}

std::string_view outputFormatLine(OutputFormatLineBuffer& buffer, std::uint32_t channelCount,
                                  bool interleaved, std::uint32_t frames) {
  const int length = std::snprintf(buffer.data(), buffer.size(),
                                   "DEBUG: Output format - %" PRIu32
                                   " channels, interleaved: %s, frames: %" PRIu32,
                                   channelCount, interleaved ? "true" : "false", frames);
  return {buffer.data(),
          std::min(static_cast<std::size_t>(std::max(length, 0)), buffer.size() - 1)};
}

namespace {

// One decimal is all these figures carry; printed in the shortest form of that value.
std::string tenths(double value) {
  return platform::formatShortest(std::round(value * 10.0) / 10.0);
}

std::string steeringPart(const SteeringReport& side) {
  return "clock " + tenths(side.clockOffsetPpm) + " ppm, fill " + tenths(side.fillMs) +
         " ms (target " + tenths(side.targetMs) + " ms)";
}

}  // namespace

std::string steeringLine(const SteeringReport& system, const SteeringReport& mic) {
  return "DEBUG: Steering - System: " + steeringPart(system) + ", Mic: " + steeringPart(mic);
}

std::string backlogDroppedLine(const char* side, std::int64_t samples) {
  return std::string("WARNING: Dropped ") + std::to_string(samples) + " samples (" +
         tenths(double(samples) / 48.0) + " ms) of " + side + " backlog to keep latency bounded";
}

}  // namespace vellumor
