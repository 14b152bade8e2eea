#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch.h"

namespace vellumor::platform::contract {

// Time as one implementation knows it: virtual on the simulated platform, the wall clock on the
// real one. The contract tests wait and measure only through it, so one test body serves both.
class ContractTime {
 public:
  virtual ~ContractTime() = default;
  virtual Duration now() = 0;
  // Lets time pass until `done` holds; false if it does not within a generous while.
  virtual bool waitUntil(const std::function<bool()>& done) = 0;
  // Lets `time` pass.
  virtual void pass(Duration time) = 0;
};

// One implementation under a contract, made afresh for each test.
template <typename Subject>
struct Implementation {
  std::string name;
  std::function<std::unique_ptr<Subject>()> make;
};

// Wall-clock time for an implementation on real threads.
template <typename Subject>
class OnWallClock : public Subject {
 public:
  Duration now() override { return std::chrono::steady_clock::now() - start_; }
  bool waitUntil(const std::function<bool()>& done) override {
    for (const auto deadline = now() + std::chrono::seconds(10); now() < deadline;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  void pass(Duration time) override { std::this_thread::sleep_for(time); }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

template <typename Subject>
std::string implementationName(const ::testing::TestParamInfo<Implementation<Subject>>& info) {
  return info.param.name;
}

}  // namespace vellumor::platform::contract
