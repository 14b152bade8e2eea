#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace vellumor {

// One log line built in place, so that writing it from an audio thread allocates nothing. Text
// beyond the line's room is cut.
class FixedLine {
 public:
  FixedLine& operator<<(std::string_view text) {
    const std::size_t count = std::min(text.size(), chars_.size() - size_);
    text.copy(chars_.data() + size_, count);
    size_ += count;
    return *this;
  }
  std::string_view view() const { return {chars_.data(), size_}; }

 private:
  std::array<char, 192> chars_{};
  std::size_t size_ = 0;
};

}  // namespace vellumor
