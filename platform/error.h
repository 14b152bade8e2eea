#pragma once

#include <cstdint>
#include <string>

namespace vellumor::platform {

// A failure that may reach the host: control lines quote `description` and nothing else.
struct Error {
  std::string domain;
  std::int64_t code = 0;
  std::string description;
};

}  // namespace vellumor::platform
