#pragma once

#include <gtest/gtest.h>

#include "testing/synthetic_speech.h"

namespace vellumor::test {

// For tests that speak with the two synthetic talkers: fails at once, naming the cause, when they
// cannot be rendered.
class TalkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(farTalker().empty() || nearTalker().empty())
        << "espeak-ng renders the talkers (scripts/install-deps.sh test installs it)";
  }
};

}  // namespace vellumor::test
