/*
 * Answers version, clock and UUID queries from the scenario and the virtual clock, so the same
 * seed and order of calls give the same UUIDs.
 */
#include "platform/sim/sim_system_info.h"

#include <array>
#include <chrono>
#include <cstdint>

namespace vellumor::sim {

SimSystemInfo::SimSystemInfo(Scheduler& scheduler, const Scenario& scenario)
    : scheduler_(scheduler), version_(scenario.osVersion), random_(scenario.seed) {}

bool SimSystemInfo::isOperatingSystemAtLeast(platform::OperatingSystemVersion version) const {
  return version_ >= version;
}

double SimSystemInfo::hostTimeSeconds() const {
  return std::chrono::duration<double>(scheduler_.now()).count();
}

std::string SimSystemInfo::makeUuidString() {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t word = random_();
    // Takes the low byte first by shifting, so the result does not depend on the host's byte
    // order.
    for (std::size_t b = 0; b < 8; ++b) bytes[i + b] = std::uint8_t(word >> (8 * b));
  }
  // Keeps the low four bits: 0xAB becomes 0x4B.
  bytes[6] = std::uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits: 0xFF becomes 0xBF.
  bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace vellumor::sim
