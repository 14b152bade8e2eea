// The dispatch contract on the POSIX runtime's real threads.

#include "platform/posix/posix_runtime.h"
#include "platform/tests/dispatch_contract.h"

namespace vellumor::platform::contract {
namespace {

class PosixDispatch final : public OnWallClock<DispatchUnderTest> {
 public:
  Dispatch& dispatch() override { return runtime_.dispatch(); }

 private:
  posix::PosixRuntime runtime_;
};

INSTANTIATE_TEST_SUITE_P(
    Contract, DispatchContractTest,
    ::testing::Values(Implementation<DispatchUnderTest>{
        "Posix", [] { return std::unique_ptr<DispatchUnderTest>(new PosixDispatch()); }}),
    implementationName<DispatchUnderTest>);

}  // namespace
}  // namespace vellumor::platform::contract
