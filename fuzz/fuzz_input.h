#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace vellumor::fuzz {

// Takes typed values off the front of a fuzzer's input; zeros once it runs out.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  template <typename T>
  T take() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    const std::size_t count = std::min(sizeof(T), rest_.size());
    std::memcpy(&value, rest_.data(), count);
    rest_ = rest_.subspan(count);
    return value;
  }

  // Up to `most` bytes.
  std::span<const std::uint8_t> bytes(std::size_t most) {
    const auto taken = rest_.first(std::min(most, rest_.size()));
    rest_ = rest_.subspan(taken.size());
    return taken;
  }

  std::span<const std::uint8_t> rest() const { return rest_; }

  // A stream description with every field free but its sizes kept to what a device could have
  // (at most 64 channels of 8 bytes), so a run never asks for gigabytes.
  template <typename Description>
  Description streamDescription() {
    auto description = take<Description>();
    description.channelsPerFrame %= 65;
    description.bytesPerFrame %= 513;
    description.bytesPerPacket %= 513;
    return description;
  }

 private:
  std::span<const std::uint8_t> rest_;
};

}  // namespace vellumor::fuzz
