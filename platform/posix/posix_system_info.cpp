/*
 * Answers host queries from the monotonic clock and the kernel's random source, and formats random
 * bytes as an uppercase UUID.
 */
#include "platform/posix/posix_system_info.h"

#include <sys/random.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace vellumor::platform::posix {
namespace {

using UuidBytes = std::array<std::uint8_t, 16>;

UuidBytes randomBytes() {
  UuidBytes bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // One call may return fewer bytes than asked or be interrupted by a signal, so the loop asks
    // again for the rest: after 10 bytes, for the 6 from offset 10.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
  }
  return bytes;
}

}  // namespace

bool PosixSystemInfo::isOperatingSystemAtLeast(OperatingSystemVersion /*version*/) const {
  return true;
}

double PosixSystemInfo::hostTimeSeconds() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string PosixSystemInfo::makeUuidString() {
  UuidBytes bytes = randomBytes();
  // Only the high four bits change: 0xB7 becomes 0x47, so the third group of digits starts with 4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant

  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHexDigits[bytes[i] >> 4]);
    text.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace vellumor::platform::posix
