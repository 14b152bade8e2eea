#include "platform/posix/interrupt_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <utility>

#include "platform/posix/worker_thread.h"

namespace vellumor::platform::posix {
namespace {

// Read by the signal handler, hence a lock-free atomic rather than anything it would have to lock.
std::atomic<int> interruptPipeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

[[noreturn]] void failWith(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

extern "C" void onInterrupt(int /*signal*/) {
  const int savedErrno = errno;
  const char mark = 1;
  // The write end does not block: with the pipe full, deliveries already waiting suffice.
  const ssize_t ignored = ::write(interruptPipeWriteEnd.load(), &mark, 1);
  static_cast<void>(ignored);
  errno = savedErrno;
}

void watchInterrupts(int readEnd, const std::shared_ptr<Queue>& queue, const Task& task) {
  char marks[64];
  while (true) {
    const ssize_t count = ::read(readEnd, marks, sizeof marks);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (ssize_t i = 0; i < count; ++i) queue->async(task);
  }
}

}  // namespace

void relayInterruptsTo(std::shared_ptr<Queue> queue, Task task) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) failWith("interrupt pipe");
  if (fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) failWith("interrupt pipe mode");
  interruptPipeWriteEnd.store(ends[1]);

  startWorkerThread("interrupts", QualityOfService::userInteractive,
                    [readEnd = ends[0], queue = std::move(queue), task = std::move(task)] {
                      watchInterrupts(readEnd, queue, task);
                    });

  // SA_RESTART spares the interrupted thread an EINTR; no SA_RESETHAND, so every delivery comes
  // here.
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, nullptr) != 0) failWith("SIGINT handler");
}

}  // namespace vellumor::platform::posix
