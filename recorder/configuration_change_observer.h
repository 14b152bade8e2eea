#pragma once

namespace vellumor {

class Recorder;

// Which engine an observer watches: its route-change line tells the first engine's changes apart
// from those of the engines that recovery built.
enum class ObservedEngine { first, recreated };

// Registers the configuration-change handler for the recorder's current engine, delivered on the
// main queue, and stores its token in configChangeObserver. Call on the main queue.
void registerConfigurationChangeObserver(Recorder& recorder, ObservedEngine observedEngine);

}  // namespace vellumor
