/*
 * Checks the process and system-information side of the simulated platform: how a program ends,
 * how interrupts and closed pipes reach it, how its writes are accepted, and which UUIDs, version
 * answers and host times it sees. Each test puts its conditions into a Scenario, builds a SimWorld
 * from it and works through the platform interface that world hands out. Programs passed to run
 * yield a RunResult with the exit status or killing signal, the collected output and the end time.
 * Other tests call the platform directly and advance virtual time themselves.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <set>
#include <string>

#include "platform/sim/sim_world.h"

namespace vellumor::sim {
namespace {

using platform::Duration;

TEST(SimProcessTest, ExitEndsTheProcessAndNothingRunsAfterIt) {
  SimWorld world{Scenario{}};
  const auto& platform = world.platform();
  int laterItems = 0;
  const RunResult result = world.run([&] {
    auto main = platform.dispatch.mainQueue();
    main->asyncAfter(1s, [&] {
      platform.process.writeStderrLine("OK stopped");
      platform.process.exit(3);
    });
    // Due one second after the exit, so the count can rise only if the world goes on executing
    // items for an ended process.
    main->asyncAfter(2s, [&] { ++laterItems; });
    platform.dispatch.runMainQueueForever();
  });
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.killedBySignal, std::nullopt);
  EXPECT_EQ(result.standardError, "OK stopped\n");
  EXPECT_EQ(result.endTime, Duration(1s));
  EXPECT_EQ(laterItems, 0);
  // Moves the clock past 2 s from outside, to show that the second item stays unrun and was not
  // merely waiting for more time.
  world.runFor(5s);
  EXPECT_EQ(laterItems, 0);
}

TEST(SimProcessTest, AProgramThatReturnsExitsWithZeroAndOneThatServesForeverStopsAtTheRunLength) {
  SimWorld returning{Scenario{}};
  EXPECT_EQ(returning.run([] {}).exitStatus, 0);

  Scenario scenario;
  scenario.runLength = 3s;
  SimWorld serving{scenario};
  // The queue loop has no end of its own, so the 3 s run length cuts it off. Exit status and
  // signal then both stay empty, which tells a cut-off run from a clean exit with 0.
  const RunResult result = serving.run([&] { serving.platform().dispatch.runMainQueueForever(); });
  EXPECT_EQ(result.exitStatus, std::nullopt);
  EXPECT_EQ(result.killedBySignal, std::nullopt);
  EXPECT_EQ(result.endTime, Duration(3s));
}

TEST(SimProcessTest, InterruptsReachTheMainQueueOnceAHandlerIsInstalledAndKillOtherwise) {
  Scenario scenario;
  scenario.interruptTimes = {1s, 2s, 3s};
  SimWorld world{scenario};
  const auto& platform = world.platform();
  const RunResult result = world.run([&] {
    // Installs the handler at 1.5 s, between the interrupts at 1 s and 2 s, so the first one finds
    // no handler.
    platform.dispatch.mainQueue()->asyncAfter(1500ms, [&] {
      platform.process.handleInterrupts([&] {
        EXPECT_EQ(world.currentQueue(), platform.dispatch.mainQueue().get());
        platform.process.writeStderrLine("interrupt");
      });
    });
    platform.dispatch.runMainQueueForever();
  });
  // The first SIGINT arrives before the handler is installed.
  EXPECT_EQ(result.killedBySignal, SIGINT);
  EXPECT_EQ(result.endTime, Duration(1s));
  EXPECT_EQ(result.standardError, "");

  // Both interrupts now come after the handler is installed at the start, so each writes one line
  // and the process survives.
  scenario.interruptTimes = {2s, 3s};
  SimWorld handled{scenario};
  const RunResult second = handled.run([&] {
    handled.platform().process.handleInterrupts(
        [&] { handled.platform().process.writeStderrLine("interrupt"); });
    handled.platform().dispatch.runMainQueueForever();
  });
  EXPECT_EQ(second.killedBySignal, std::nullopt);
  EXPECT_EQ(second.standardError, "interrupt\ninterrupt\n");
}

// An empty killedBySignal means the write returns to its caller; only then is errorNumber
// compared.
struct ClosedPipeCase {
  bool sigpipeIgnored;
  std::optional<int> killedBySignal;
  int errorNumber;
};

class ClosedPipeTest : public ::testing::TestWithParam<ClosedPipeCase> {};

TEST_P(ClosedPipeTest, WritesAfterTheReaderLeftFailOrKill) {
  Scenario scenario;
  scenario.stdoutClosedAt = 1s;
  scenario.sigpipeIgnored = GetParam().sigpipeIgnored;
  SimWorld world{scenario};
  auto& process = world.platform().process;
  const std::byte byte{7};
  EXPECT_EQ(process.write(1, &byte, 1).bytesWritten, 1u);
  world.runFor(1s);
  // Starts at 99, which a one-byte write cannot return, so an outcome that was never assigned
  // cannot pass for the expected 0.
  platform::WriteOutcome outcome{99, 0};
  world.platform().dispatch.mainQueue()->async([&] { outcome = process.write(1, &byte, 1); });
  world.runUntilIdle();
  EXPECT_EQ(world.killedBySignal(), GetParam().killedBySignal);
  if (!GetParam().killedBySignal) {
    EXPECT_EQ(outcome.bytesWritten, 0u);
    EXPECT_EQ(outcome.errorNumber, GetParam().errorNumber);
  }
  EXPECT_EQ(world.standardOutput(), std::string(1, '\7'));
}

INSTANTIATE_TEST_SUITE_P(Sigpipe, ClosedPipeTest,
                         ::testing::Values(ClosedPipeCase{false, SIGPIPE, 0},
                                           ClosedPipeCase{true, std::nullopt, EPIPE}));

TEST(SimProcessTest, ShortWritesAcceptAtMostTheLimitPerCall) {
  Scenario scenario;
  scenario.stdoutMaxBytesPerWrite = 3;
  SimWorld world{scenario};
  const std::string text = "12345678";
  std::string sunk;
  world.setOutputSink([&](int fd, std::string_view bytes) {
    sunk += std::to_string(fd) + ":" + std::string(bytes) + " ";
  });
  auto& process = world.platform().process;
  std::size_t offset = 0;
  std::vector<std::size_t> accepted;
  // Resumes at the first byte not yet accepted. The calls offer 8, 5 and 2 bytes and get 3, 3 and
  // 2 taken.
  while (offset < text.size()) {
    const auto outcome = process.write(1, reinterpret_cast<const std::byte*>(text.data()) + offset,
                                       text.size() - offset);
    accepted.push_back(outcome.bytesWritten);
    offset += outcome.bytesWritten;
  }
  process.writeStderrLine("done");
  EXPECT_EQ(accepted, (std::vector<std::size_t>{3, 3, 2}));
  // The five bytes for standard error arrive in one piece, since the limit of 3 applies to
  // standard output.
  EXPECT_EQ(sunk, "1:123 1:456 1:78 2:done\n ");
  EXPECT_EQ(world.standardOutput(), "");  // a sink takes standard output instead of memory
  EXPECT_EQ(world.standardError(), "done\n");
  EXPECT_EQ(process.write(5, reinterpret_cast<const std::byte*>(text.data()), 1).errorNumber,
            EBADF);
}

TEST(SimSystemInfoTest, UuidsAreVersionFourUpperCaseAndFollowTheSeed) {
  // 8-4-4-4-12 upper-case hex digits, version 4, RFC 4122 variant.
  auto wellFormed = [](const std::string& uuid) {
    // The length is tested first so that indexes 14 and 19 exist. They are the first digits of the
    // third and fourth groups: 8+1+4+1 = 14, and 14+4+1 = 19.
    if (uuid.size() != 36 || uuid[14] != '4' ||
        std::string("89AB").find(uuid[19]) == std::string::npos) {
      return false;
    }
    for (std::size_t i = 0; i < uuid.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (uuid[i] == '-')) return false;
      if (!dash && std::string("0123456789ABCDEF").find(uuid[i]) == std::string::npos) return false;
    }
    return true;
  };
  // Builds a fresh world per call, so equal seeds must replay the same 50 strings with no state
  // carried over.
  auto uuids = [&](std::uint64_t seed) {
    Scenario scenario;
    scenario.seed = seed;
    SimWorld world{scenario};
    std::vector<std::string> made;
    for (int i = 0; i < 50; ++i) made.push_back(world.platform().system.makeUuidString());
    return made;
  };
  const auto first = uuids(1);
  for (const auto& uuid : first) EXPECT_TRUE(wellFormed(uuid)) << uuid;
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), first.size());
  EXPECT_EQ(uuids(1), first);
  EXPECT_NE(uuids(2), first);
}

TEST(SimSystemInfoTest, VersionTestAndHostClock) {
  struct Case {
    platform::OperatingSystemVersion running;
    bool hasProcessTaps;
  };
  // 14.1 and 14.2 lie on either side of the minimum, so the minor number must count; 15.0 shows
  // that a higher major number outweighs a lower minor one.
  for (const Case& c : {Case{{13, 6, 0}, false}, Case{{14, 1, 0}, false}, Case{{14, 2, 0}, true},
                        Case{{15, 0, 0}, true}}) {
    Scenario scenario;
    scenario.osVersion = c.running;
    SimWorld world{scenario};
    EXPECT_EQ(world.platform().system.isOperatingSystemAtLeast(platform::kProcessTapMinimumVersion),
              c.hasProcessTaps)
        << c.running.major << "." << c.running.minor;
  }
  SimWorld world{Scenario{}};
  world.runFor(1500ms);
  EXPECT_DOUBLE_EQ(world.platform().system.hostTimeSeconds(), 1.5);
}

}  // namespace
}  // namespace vellumor::sim
