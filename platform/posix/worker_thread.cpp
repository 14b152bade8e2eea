#include "platform/posix/worker_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace vellumor::platform::posix {
namespace {

// Linux thread names hold 15 characters and a terminator.
constexpr std::size_t kThreadNameLimit = 15;

// Niceness per quality of service; 0 leaves the inherited priority alone.
int niceFor(QualityOfService qos) {
  switch (qos) {
    case QualityOfService::userInteractive:
      return -10;
    case QualityOfService::userInitiated:
      return -5;
    case QualityOfService::utility:
      return 5;
    case QualityOfService::background:
      return 10;
    case QualityOfService::unspecified:
      break;
  }
  return 0;
}

void adoptIdentity(const std::string& label, QualityOfService qos) {
  pthread_setname_np(pthread_self(), label.substr(0, kThreadNameLimit).c_str());
  if (const int nice = niceFor(qos); nice != 0) {
    // On Linux the niceness of a thread id applies to that thread alone. Failure (no privilege to
    // raise priority) keeps the default, which is good enough.
    static_cast<void>(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice));
  }
}

}  // namespace

void startWorkerThread(const std::string& label, QualityOfService qos, std::function<void()> body) {
  std::thread([label, qos, body = std::move(body)] {
    adoptIdentity(label, qos);
    body();
  }).detach();
}

}  // namespace vellumor::platform::posix
