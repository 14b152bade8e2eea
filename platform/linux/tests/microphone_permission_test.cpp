/*
 * Asks for microphone permission with the server running, running without a microphone, and not
 * running, and checks both the answer and the exact text on standard error. Standard error is
 * pointed at a file for the time of the request and put back afterwards; only then is the file
 * read. The answer comes through a callback, which a promise turns into a blocking wait.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <tuple>

#include "platform/linux/linux_platform.h"
#include "platform/linux/tests/private_pulse_server.h"
#include "platform/linux/tests/server_kinds.h"
#include "platform/posix/standard_error.h"

namespace vellumor::platform {
namespace {

using test::everyServer;
using test::PrivatePulseServer;
using test::ServerKind;
using test::serverName;

struct PermissionCase {
  const char* name;
  bool serverRuns;
  bool withMicrophone;
  bool granted;
  const char* warning;  // what standard error holds afterwards
  friend void PrintTo(const PermissionCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class MicrophonePermissionTest
    : public ::testing::TestWithParam<std::tuple<ServerKind, PermissionCase>> {};

TEST_P(MicrophonePermissionTest, AnswersFromWhatTheServerOffers) {
  const auto& [kind, expected] = GetParam();
  PrivatePulseServer server({.withMicrophone = expected.withMicrophone, .kind = kind});
  if (expected.serverRuns) {
    ASSERT_TRUE(server.start());
  }
  LinuxPlatform platform;

  // Standard error goes to a file while the answer is worked out.
  const std::string errorFile = server.directory() + "/stderr";
  // Keeps a second descriptor for the real standard error, since dup2 below closes the one it
  // replaces.
  const int savedError = dup(STDERR_FILENO);
  const int file = ::open(errorFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  dup2(file, STDERR_FILENO);
  std::promise<bool> answer;
  platform.platform().microphonePermission.requestAccess(
      [&answer](bool granted) { answer.set_value(granted); });
  const bool granted = answer.get_future().get();
  // Has to come before the descriptor is put back, or text still on its way would miss the file
  // and the comparison would fail.
  posix::waitUntilStandardErrorWritten();
  dup2(savedError, STDERR_FILENO);
  ::close(file);
  ::close(savedError);

  std::stringstream error;
  error << std::ifstream(errorFile).rdbuf();
  EXPECT_EQ(granted, expected.granted);
  EXPECT_EQ(error.str(), expected.warning);
}

// Permission is about being allowed to record: a machine without a microphone may still record
// the system audio, and the recording says then that it has no microphone.
INSTANTIATE_TEST_SUITE_P(
    Cases, MicrophonePermissionTest,
    ::testing::Combine(
        everyServer(),
        ::testing::Values(PermissionCase{"ServerWithMicrophone", true, true, true, ""},
                          PermissionCase{"OnlyMonitors", true, false, true, ""},
                          PermissionCase{"NoServer", false, true, false,
                                         "WARNING: Microphone access denied: cannot reach the "
                                         "audio server (Connection refused)\n"})),
    [](const auto& testCase) {
      // Combines both parameters into names such as PipeWireOnlyMonitors.
      return std::string(serverName(std::get<0>(testCase.param))) +
             std::get<1>(testCase.param).name;
    });

}  // namespace
}  // namespace vellumor::platform
