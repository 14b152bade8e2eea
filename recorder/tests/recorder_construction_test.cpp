/*
 * Pins down the state of a newly made recorder: its defaults, its rings, its formats and the
 * absence of side effects on the simulated platform. The first test inspects the recorder and then
 * the world's records, the second the two audio formats.
 */
#include <gtest/gtest.h>

#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"

namespace vellumor {
namespace {

// A new recorder only allocates: it is idle, holds fixed formats and two empty rings, and has
// printed, scheduled and asked for nothing.
TEST(RecorderConstruction, FreshRecorderIsIdleAndQuiet) {
  sim::SimWorld world{sim::Scenario{}};
  const auto recorder = Recorder::make(world.platform());

  EXPECT_FALSE(recorder->isRecording.load());
  EXPECT_EQ(recorder->stdoutFD, 1);
  // With 960-frame chunks at 48 kHz, 20 ms each, 25 chunks hold the gate closed for half a second.
  EXPECT_EQ(recorder->holdoverChunks, 25);
  EXPECT_EQ(recorder->systemSpeechThreshold, 0.001f);
  for (const auto* ring : {recorder->systemAudioBuffer.get(), recorder->micAudioBuffer.get()}) {
    // Five seconds of mono samples at 48 kHz.
    EXPECT_EQ(ring->capacity(), 240000);
    EXPECT_EQ(ring->availableCount(), 0);
  }
  EXPECT_NE(recorder->systemAudioBuffer, recorder->micAudioBuffer);
  EXPECT_EQ(recorder->bufferQueue->label(), "audio.interleave");
  EXPECT_EQ(recorder->chunkCounter, 0);
  EXPECT_EQ(recorder->tapCallCounter, 0);
  EXPECT_EQ(recorder->systemActiveChunks, 0);
  EXPECT_EQ(recorder->systemSilentChunks, 0);
  EXPECT_FALSE(recorder->stream);
  EXPECT_FALSE(recorder->coreAudioTap);
  EXPECT_FALSE(recorder->micConverter);
  EXPECT_FALSE(recorder->processingTimer);
  EXPECT_FALSE(recorder->startTime);
  EXPECT_FALSE(recorder->configChangeObserver);
  ASSERT_TRUE(recorder->engine);

  const std::vector<sim::EngineRecord> engines = world.engines();
  // Construction creates the engine but neither starts it nor installs a tap.
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_FALSE(engines[0].running);
  EXPECT_FALSE(engines[0].tapInstalled);
  EXPECT_EQ(world.microphoneAccessRequests(), 0);
  EXPECT_EQ(world.shareableContentQueries(), 0);
  EXPECT_TRUE(world.coreAudio().calls.empty());
  // Checked before the world runs, since running it would use up a scheduled event and hide it.
  EXPECT_EQ(world.pendingEventCount(), 0u);
  world.runUntilIdle();
  EXPECT_EQ(world.standardError(), "");
  EXPECT_EQ(world.standardOutput(), "");
}

TEST(RecorderConstruction, FormatsAreTheStreamAndTheMicrophoneProcessingFormat) {
  sim::SimWorld world{sim::Scenario{}};
  const auto recorder = Recorder::make(world.platform());

  const platform::AudioFormat& streaming = recorder->streamingFormat;
  EXPECT_EQ(streaming.sampleType(), platform::SampleType::int16);
  EXPECT_EQ(streaming.sampleRate(), 16000.0);
  EXPECT_EQ(streaming.channelCount(), 2u);
  EXPECT_TRUE(streaming.isInterleaved());
  // Two channels of two-byte samples; the tests that split standard output into frames rely on
  // this size.
  EXPECT_EQ(streaming.bytesPerFrame(), 4u);

  const platform::AudioFormat& mic = recorder->micProcessingFormat;
  EXPECT_EQ(mic.sampleType(), platform::SampleType::float32);
  EXPECT_EQ(mic.sampleRate(), 48000.0);
  EXPECT_EQ(mic.channelCount(), 1u);
  // Also four bytes, but here it is a single float sample.
  EXPECT_EQ(mic.bytesPerFrame(), 4u);
}

}  // namespace
}  // namespace vellumor
