/*
 * Runs the microphone side of the audio engine against private PulseAudio and PipeWire servers,
 * and checks the samples, the errors and the configuration changes it reports. A typical test
 * starts a server, makes an engine, installs a tap that fills a Collector, starts the engine and
 * then waits on the Collector with a predicate, as blocks arrive on another thread. Some tests
 * then disturb the server through pactl, freeze() or kill(), and a ChangeCounter counts the
 * resulting posts. The server object has to exist before the LinuxPlatform, because its
 * constructor sets the environment that clients connect by.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>

#include "platform/linux/linux_platform.h"
#include "platform/linux/tests/private_pulse_server.h"
#include "platform/linux/tests/server_kinds.h"
#include "platform/linux/tests/signal_analysis.h"
#include "platform/linux/tests/test_support.h"

namespace vellumor::platform {
namespace {

using test::Collector;
using test::everyServer;
using test::PrivatePulseServer;
using test::ServerKind;
using test::serverName;
using test::serverTestName;
using namespace std::chrono_literals;

// Installs a tap that collects channel 0 and the block sizes.
void collectTap(AudioEngine& engine, Collector& collector, std::uint32_t frames = 4096) {
  // The tap keeps a reference to the collector, so the collector must stay alive until the tap is
  // removed or the engine has stopped.
  auto& node = engine.inputNode();
  node.installTap(0, frames, node.outputFormat(0), [&collector](const PcmBuffer& block, AudioTime) {
    collector.add(block.floatChannelData()[0], block.frameLength(), block.stride(),
                  block.frameLength());
  });
}

// Counts configuration changes of `engine` as the notification centre delivers them. The count
// outlives the counter, since a delivery already on its way may still run after removal.
struct ChangeCounter {
  ChangeCounter(const Platform& platform, const AudioEngine& engine)
      : notifications(platform.notifications),
        token(notifications.addObserver(kAudioEngineConfigurationChangeNotification, &engine,
                                        platform.dispatch.makeSerialQueue("test.observer"),
                                        [changes = changes] { changes->count(); })) {}
  ~ChangeCounter() { notifications.removeObserver(token); }
  // Returns as soon as the count reaches `events`, so a test that expects no post waits out the
  // whole timeout and should pass a short one.
  bool waitFor(int events, std::chrono::milliseconds timeout = 10s) {
    return changes->waitFor([&](const auto&, const auto&, int count) { return count >= events; },
                            timeout);
  }
  // Declared before token, since members are initialised in declaration order and the observer
  // copies this pointer while token is being made.
  std::shared_ptr<Collector> changes = std::make_shared<Collector>();
  NotificationCenter& notifications;
  NotificationCenter::Token token;
};

struct MicrophoneCase {
  unsigned rate;
  unsigned channels;
  friend void PrintTo(const MicrophoneCase& testCase, std::ostream* out) {
    *out << testCase.rate << " Hz, " << testCase.channels << " ch";
  }
};

class MicrophoneFormatTest
    : public ::testing::TestWithParam<std::tuple<ServerKind, MicrophoneCase>> {};

// The tap's 4096 frames are a request: the blocks are the server's 20 ms fragments.
TEST_P(MicrophoneFormatTest, TapGetsThePlayedToneInTheServersFragmentsInTheSourceFormat) {
  const auto [kind, microphone] = GetParam();
  PrivatePulseServer server(
      {.micRate = microphone.rate, .micChannels = microphone.channels, .kind = kind});
  ASSERT_TRUE(server.start());
  // PulseAudio's virtual microphone takes its feed's rate; PipeWire's runs at the graph's rate.
  const auto reported = server.sourceFormat(test::kMicrophoneSource);
  EXPECT_EQ(reported.channels, microphone.channels);
  if (kind == ServerKind::pulseAudio) {
    EXPECT_EQ(reported.rate, microphone.rate);
  }
  LinuxPlatform linux;
  auto engine = linux.platform().audioEngines.makeEngine();
  EXPECT_EQ(engine->inputNode().outputFormat(0),
            AudioFormat::standard(reported.rate, reported.channels));

  Collector collector;
  const auto testThread = std::this_thread::get_id();
  std::atomic<bool> onTestThread = false;
  auto& node = engine->inputNode();
  node.installTap(0, 4096, node.outputFormat(0), [&](const PcmBuffer& block, AudioTime) {
    if (std::this_thread::get_id() == testThread) onTestThread = true;
    collector.add(block.floatChannelData()[0], block.frameLength(), block.stride(),
                  block.frameLength());
  });
  ASSERT_FALSE(engine->start().has_value());
  server.playTone(test::kMicrophoneFeedSink, 1000.0, 0.5, 5.0);

  const double rate = reported.rate;
  // Overwritten at each check, so in the end it holds the sample count at which the tone was first
  // recognised. The threshold of 0.3 is below the played 0.5, as the tone may fill only part of
  // that window.
  std::size_t toneFrom = 0;
  ASSERT_TRUE(collector.waitFor([&](const auto& samples, const auto&, int) {
    toneFrom = samples.size();
    return test::toneAmplitude(test::tail(samples, 8192), 1000.0, rate) > 0.3;
  }));
  // A whole window of the tone, wherever in the last one it began.
  ASSERT_TRUE(collector.waitFor(
      [&](const auto& samples, const auto&, int) { return samples.size() >= toneFrom + 8192; }));
  engine->stop();
  // Samples may have arrived beyond toneFrom + 8192, but the tail still starts at or after
  // toneFrom, so it lies past the tone's onset.
  const auto samples = test::tail(collector.samples(), 8192);
  EXPECT_NEAR(test::toneAmplitude(samples, 1000.0, rate), 0.5, 0.1);
  EXPECT_LT(test::toneAmplitude(samples, 1500.0, rate), 0.02);
  EXPECT_FALSE(onTestThread);
  // One fragment is a fiftieth of a second: 960 frames at 48000 Hz, 882 at 44100 Hz. Blocks of the
  // requested 4096 would fail here.
  EXPECT_TRUE(collector.waitFor([rate](const auto&, const auto& blocks, int) {
    return std::all_of(blocks.begin(), blocks.end(),
                       [rate](auto frames) { return frames == std::uint32_t(rate) / 50; });
  }));
}

INSTANTIATE_TEST_SUITE_P(Formats, MicrophoneFormatTest,
                         ::testing::Combine(everyServer(),
                                            ::testing::Values(MicrophoneCase{48000, 1},
                                                              MicrophoneCase{44100, 2})),
                         [](const auto& testCase) {
                           // Gives names such as PulseAudio44100Hz2ch; GoogleTest does not accept
                           // the spaces and commas of PrintTo in a test name.
                           const auto& microphone = std::get<1>(testCase.param);
                           return std::string(serverName(std::get<0>(testCase.param))) +
                                  std::to_string(microphone.rate) + "Hz" +
                                  std::to_string(microphone.channels) + "ch";
                         });

class MicrophoneEngineTest : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on a
    // started server and an engine.
    ASSERT_TRUE(server.start());
    linux = std::make_unique<LinuxPlatform>();
    engine = linux->platform().audioEngines.makeEngine();
  }
  Collector collector;  // outlives the engine, whose taps fill it
  PrivatePulseServer server{GetParam()};
  std::unique_ptr<LinuxPlatform> linux;
  std::shared_ptr<AudioEngine> engine;
};

TEST_P(MicrophoneEngineTest, NoTapRunsOnceStopOrRemoveTapHasReturned) {
  // The first pass ends delivery with stop(), the second with removeTap() on an engine that still
  // runs.
  for (const bool byRemovingTheTap : {false, true}) {
    collector.clear();
    collectTap(*engine, collector, 480);
    ASSERT_FALSE(engine->start().has_value());
    ASSERT_TRUE(
        collector.waitFor([](const auto&, const auto& blocks, int) { return blocks.size() >= 3; }));
    if (byRemovingTheTap) {
      engine->inputNode().removeTap(0);
    } else {
      engine->stop();
    }
    const auto blocksAtStop = collector.blocks();
    // Even at 20 ms a block, 300 ms would bring about 15 more, so a tap still running would show.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(collector.blocks(), blocksAtStop) << "removing the tap: " << byRemovingTheTap;
    // Brings both passes to the same state, stopped and without a tap, before bus 0 gets its next
    // tap; one of the two calls repeats what was just done.
    engine->stop();
    engine->inputNode().removeTap(0);
  }
}

TEST_P(MicrophoneEngineTest, ASuspendedSourceDeliversAgainOnceResumed) {
  collectTap(*engine, collector, 480);
  ASSERT_FALSE(engine->start().has_value());
  ASSERT_TRUE(server.pactl(std::string("suspend-source ") + test::kMicrophoneSource + " 1"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(server.pactl(std::string("suspend-source ") + test::kMicrophoneSource + " 0"));
  collector.clear();
  server.playTone(test::kMicrophoneFeedSink, 1000.0, 0.5, 5.0);
  EXPECT_TRUE(collector.waitFor([](const auto& samples, const auto&, int) {
    return test::toneAmplitude(test::tail(samples, 4800), 1000.0, 48000.0) > 0.3;
  }));
}

// A start that cannot record (here the server stops answering) fails, and the engine keeps trying
// until the microphone records, without waiting for a source to come or go.
TEST_P(MicrophoneEngineTest, AFailedStartIsRetriedUntilTheMicrophoneRecords) {
  collectTap(*engine, collector, 480);
  server.freeze();
  const auto failure = engine->start();
  server.thaw();
  ASSERT_TRUE(failure.has_value());
  // start() is not called again, so blocks can only come from the engine's own retry.
  EXPECT_TRUE(
      collector.waitFor([](const auto&, const auto& blocks, int) { return blocks.size() >= 3; }));
  engine->stop();
}

TEST_P(MicrophoneEngineTest, SwitchingTheDefaultSourcePostsAConfigurationChange) {
  ChangeCounter counter(linux->platform(), *engine);
  collectTap(*engine, collector);
  ASSERT_FALSE(engine->start().has_value());
  ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=other_feed"));
  ASSERT_TRUE(server.pactl(
      "load-module module-remap-source source_name=other_mic master=other_feed.monitor"));
  // A wrong post would reach the counter within milliseconds; half a second leaves it every chance.
  EXPECT_FALSE(counter.waitFor(1, 500ms)) << "a new source is no reason to rebuild";
  ASSERT_TRUE(server.pactl("set-default-source other_mic"));
  EXPECT_TRUE(counter.waitFor(1));
  EXPECT_FALSE(counter.waitFor(2, 500ms)) << "one change, one post";
}

// The default source changes after the tap was made for the previous one but before the start,
// while the engine does not run and so acts on no notice: the start itself must ask for a rebuild,
// or the engine keeps the old source's format (no microphone, or a microphone that is gone) for
// good.
TEST_P(MicrophoneEngineTest, ADefaultSourceChangedBeforeTheStartPostsAConfigurationChange) {
  // A monitor carries what a sink plays; the engine is expected to report 0 channels for it, as it
  // does when there is no microphone.
  const std::string monitor = std::string(test::kSpeakerSink) + ".monitor";
  auto probe = linux->platform().audioEngines.makeEngine();
  // The connection has heard of a new default once another engine's format follows it.
  const auto defaultBecomes = [&](const std::string& source, std::uint32_t channels) {
    if (!server.pactl("set-default-source " + source)) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (probe->inputNode().outputFormat(0).channelCount() == channels) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  // One case gains a microphone (0 to 1 channels), the other loses it (1 to 0).
  const struct {
    std::string before;
    std::uint32_t channelsBefore;
    std::string after;
    std::uint32_t channelsAfter;
  } cases[] = {{monitor, 0, test::kMicrophoneSource, 1}, {test::kMicrophoneSource, 1, monitor, 0}};
  for (const auto& change : cases) {
    ASSERT_TRUE(defaultBecomes(change.before, change.channelsBefore)) << change.before;
    auto subject = linux->platform().audioEngines.makeEngine();
    ChangeCounter counter(linux->platform(), *subject);
    Collector blocks;
    // Fixes the tap's format to the source that is the default now, before the switch below.
    collectTap(*subject, blocks);
    ASSERT_TRUE(defaultBecomes(change.after, change.channelsAfter)) << change.after;
    EXPECT_FALSE(subject->start().has_value());
    EXPECT_TRUE(counter.waitFor(1)) << change.before << " -> " << change.after;
    // `blocks` is declared after subject and so destroyed first: the engine has to stop before the
    // pass ends, or a tap could write to a dead collector.
    subject->stop();
  }
}

TEST_P(MicrophoneEngineTest, LosingTheRecordedSourcePostsAConfigurationChange) {
  ChangeCounter counter(linux->platform(), *engine);
  collectTap(*engine, collector);
  ASSERT_FALSE(engine->start().has_value());
  // Another default first, so that only the loss of the recorded source is left to tell.
  ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=other"));
  ASSERT_TRUE(server.pactl("set-default-source other.monitor"));
  ASSERT_TRUE(counter.waitFor(1));
  // Unloading by name removes each loaded instance of that module, the recorded source among them.
  ASSERT_TRUE(server.pactl("unload-module module-remap-source"));
  // The first post was for the new default, so a count of 2 shows that the loss brought one of its
  // own.
  EXPECT_TRUE(counter.waitFor(2));
}

TEST_P(MicrophoneEngineTest, LosingTheServerAndGettingItBackPostConfigurationChanges) {
  ChangeCounter first(linux->platform(), *engine);
  collectTap(*engine, collector);
  ASSERT_FALSE(engine->start().has_value());

  // kill() also clears the old sockets but keeps the directory, so the server started later is
  // found at the same place.
  server.kill();
  ASSERT_TRUE(first.waitFor(1));

  // What a rebuild does while the server is away: the new engine cannot start, and says why.
  engine->stop();
  auto rebuilt = linux->platform().audioEngines.makeEngine();
  ChangeCounter second(linux->platform(), *rebuilt);
  EXPECT_EQ(rebuilt->inputNode().outputFormat(0).channelCount(), 0u);
  const auto failure = rebuilt->start();
  ASSERT_TRUE(failure.has_value());
  // rfind with position 0 can match only at the start, so this compares the prefix and leaves the
  // reason after the colon open.
  EXPECT_EQ(failure->description.rfind("Cannot reach the audio server: ", 0), 0u)
      << failure->description;

  ASSERT_TRUE(server.start());
  // The start failed, yet the engine still hears of the server's return; that post is the signal
  // to rebuild once more.
  ASSERT_TRUE(second.waitFor(1));
  rebuilt->stop();
  auto again = linux->platform().audioEngines.makeEngine();
  Collector after;
  collectTap(*again, after);
  EXPECT_FALSE(again->start().has_value());
  EXPECT_TRUE(
      after.waitFor([](const auto&, const auto& blocks, int) { return blocks.size() >= 2; }));
}

INSTANTIATE_TEST_SUITE_P(Servers, MicrophoneEngineTest, everyServer(), serverTestName);

class MicrophoneEngineWithStuckServerTest : public ::testing::TestWithParam<ServerKind> {};

TEST_P(MicrophoneEngineWithStuckServerTest,
       StartFailsInsteadOfWaitingForeverAndWorksOnceItAnswers) {
  PrivatePulseServer server(GetParam());
  ASSERT_TRUE(server.start());
  // Frozen before the platform exists, so the connection itself goes unanswered. The stopped
  // process still holds its listening socket, which is why the error is a timeout and not a
  // refusal.
  server.freeze();
  LinuxPlatform linux;
  auto engine = linux.platform().audioEngines.makeEngine();
  const auto failure = engine->start();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->description, "Cannot reach the audio server: Timeout");

  server.thaw();
  // The same engine must start now; an earlier timeout may not spoil it for later attempts.
  EXPECT_FALSE(engine->start().has_value());
  engine->stop();
}

INSTANTIATE_TEST_SUITE_P(Servers, MicrophoneEngineWithStuckServerTest, everyServer(),
                         serverTestName);

class MicrophoneEngineWithoutServerTest : public ::testing::TestWithParam<ServerKind> {};

TEST_P(MicrophoneEngineWithoutServerTest, StartFailsWithTheReason) {
  // Even unstarted, the object points clients at a directory without a socket, which keeps them
  // away from a server that the machine may be running.
  PrivatePulseServer server(GetParam());  // never started
  LinuxPlatform linux;
  auto engine = linux.platform().audioEngines.makeEngine();
  EXPECT_EQ(engine->inputNode().outputFormat(0).channelCount(), 0u);
  const auto failure = engine->start();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->description, "Cannot reach the audio server: Connection refused");
}

INSTANTIATE_TEST_SUITE_P(Servers, MicrophoneEngineWithoutServerTest, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor::platform
