#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pipeline/speech_gate.h"

namespace vellumor {

// The mixer and the encoder report once a second: on every 50th chunk since the recorder was made.
bool isReportTick(std::int64_t chunkCounter);

// The report lines below are the text of a log line, without its level: their callers write them
// through writeLogLine at the level they report at.

// Room for any of the mixer's report lines: they are written into it so that a tick reports
// without allocating (a longer line would be cut at the end).
using ReportLineBuffer = std::array<char, 256>;

// Fill levels (taken before the reads) and peaks of the two rings' chunks.
std::string_view bufferLevelsLine(ReportLineBuffer& buffer, std::int64_t systemAvailable,
                                  float systemPeak, std::int64_t micAvailable, float micPeak);

struct GateReport {
  float leftPeak;
  float rightPeak;
  float systemRms;
  float micRms;
  GateDecision decision;
  std::int64_t activeChunks;
  std::int64_t silentChunks;
};
// Levels of the mixed chunk and the gate's state after this chunk.
std::string_view gateLine(ReportLineBuffer& buffer, const GateReport& report);

// Each side's drift steering: the writer's clock offset estimate, and its fill against its target.
struct SteeringReport {
  double clockOffsetPpm;
  double fillMs;
  double targetMs;
};
std::string_view steeringLine(ReportLineBuffer& buffer, const SteeringReport& system,
                              const SteeringReport& mic);

// What the microphone chunk held, as the echo canceller judged it: nothing loud, the far side's
// echo alone, the near talker alone, or both.
enum class TalkState { idle, far, near, doubleTalk };
const char* talkStateName(TalkState state);

// The echo canceller's figures since its last report.
struct EchoCancelReport {
  double delayMs;      // the echo's delay behind the reference, as last estimated
  double reductionDb;  // microphone over output energy while the reference was loud; 0 if never
  TalkState state;     // of the last chunk
  std::int64_t doubleTalkChunks;
  std::int64_t chunks;
};
std::string_view echoCancelLine(ReportLineBuffer& buffer, const EchoCancelReport& report);

// A backlog beyond what steering absorbs was dropped from one side.
std::string_view backlogDroppedLine(ReportLineBuffer& buffer, const char* side,
                                    std::int64_t samples);

// Chunks that standard output's reader did not take in time were dropped, oldest first.
std::string_view outputDroppedLine(ReportLineBuffer& buffer, std::uint64_t chunks);

// Room for any output format line.
using OutputFormatLineBuffer = std::array<char, 96>;
// The shape of the converted chunk, written into `buffer`: the encoder reports without allocating.
std::string_view outputFormatLine(OutputFormatLineBuffer& buffer, std::uint32_t channelCount,
                                  bool interleaved, std::uint32_t frames);

inline constexpr std::string_view kInterleavedDataCheckLine =
    "Interleaved data check (first 4 frames):";

}  // namespace vellumor
