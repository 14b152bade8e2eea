#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/linux/tests/private_pulse_server.h"

namespace vellumor::test {

inline void PrintTo(ServerKind kind, std::ostream* out) { *out << serverName(kind); }

// Every test that needs a server runs once on each.
inline auto everyServer() {
  return ::testing::Values(ServerKind::pulseAudio, ServerKind::pipeWire);
}

inline std::string serverTestName(const ::testing::TestParamInfo<ServerKind>& info) {
  return serverName(info.param);
}

}  // namespace vellumor::test
