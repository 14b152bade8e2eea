#pragma once

#include "platform/tests/contract_harness.h"

namespace vellumor::platform::contract {

// A dispatch implementation with its time. Instantiate DispatchContractTest with it.
class DispatchUnderTest : public ContractTime {
 public:
  virtual Dispatch& dispatch() = 0;
};

class DispatchContractTest : public ::testing::TestWithParam<Implementation<DispatchUnderTest>> {
 protected:
  void SetUp() override { subject = GetParam().make(); }
  Dispatch& dispatch() { return subject->dispatch(); }

  std::unique_ptr<DispatchUnderTest> subject;
};

}  // namespace vellumor::platform::contract
