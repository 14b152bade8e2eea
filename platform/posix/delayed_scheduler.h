#pragma once

#include <chrono>
#include <memory>

#include "platform/dispatch.h"
#include "platform/posix/task_list.h"

namespace vellumor::platform::posix {

// Runs short actions (a submission to a queue) once their steady-clock deadline has come, on one
// thread of its own started with the first action. Actions due at the same moment run in the
// order they were given. Releasing the scheduler drops the actions still waiting.
// Threads: any thread may call at(); actions run on the scheduler's thread and must not block.
class DelayedScheduler {
 public:
  DelayedScheduler();
  ~DelayedScheduler();
  DelayedScheduler(const DelayedScheduler&) = delete;
  DelayedScheduler& operator=(const DelayedScheduler&) = delete;

  void at(SteadyTime deadline, Task action);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vellumor::platform::posix
