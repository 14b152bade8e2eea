// ScreenCaptureKit's audio path with any sample buffer: any format description or none, any sample
// count, any planes of any size and channel count, a buffer list that cannot be had. The recorder
// copies and mixes it down or drops it.

#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"

namespace {

using namespace vellumor::platform;

class NoStream final : public CaptureStream {
 public:
  std::optional<Error> addStreamOutput(std::weak_ptr<StreamOutput>, StreamOutputType,
                                       std::shared_ptr<Queue>) override {
    return std::nullopt;
  }
  void startCapture(CaptureCompletion) override {}
  void stopCapture(CaptureCompletion) override {}
};

SampleBuffer sampleBufferFrom(vellumor::fuzz::FuzzInput& input) {
  const auto flags = input.take<std::uint8_t>();
  std::optional<SampleBuffer::FormatDescription> description;
  if (flags & 1) description.emplace();
  const auto stream = input.streamDescription<AudioStreamBasicDescription>();
  if (description && (flags & 2)) description->streamDescription = stream;
  const auto samples = std::int64_t(input.take<std::int16_t>()) * ((flags & 4) ? 4 : 1);
  const auto channelsPerPlane = std::uint32_t(input.take<std::uint8_t>() % 9);
  std::vector<std::vector<std::byte>> planes(input.take<std::uint8_t>() % 5);
  for (auto& plane : planes) {
    const auto bytes = input.bytes(input.take<std::uint16_t>());
    plane.resize(bytes.size());
    if (!bytes.empty()) std::memcpy(plane.data(), bytes.data(), bytes.size());
  }
  std::optional<Error> listError;
  if (flags & 8) listError = Error{"NSOSStatusErrorDomain", -50, "no buffer list"};
  return SampleBuffer(description, samples, std::move(planes), channelsPerPlane, listError);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vellumor::fuzz::FuzzInput input(data, size);
  vellumor::sim::SimWorld world({});
  auto recorder = vellumor::Recorder::make(world.platform());
  recorder->isRecording.store(true);
  NoStream stream;
  while (!input.rest().empty()) {
    recorder->didOutputSampleBuffer(stream, sampleBufferFrom(input), StreamOutputType::audio);
  }
  world.runUntilIdle();
  return 0;
}
