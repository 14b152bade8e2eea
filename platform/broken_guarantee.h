#pragma once

namespace vellumor {

// A caller broke a documented guarantee: a programming error. Writes "`where`: `problem`" to
// standard error and aborts, before any memory the guarantee protects is touched.
[[noreturn]] void stopOnBrokenGuarantee(const char* where, const char* problem);

}  // namespace vellumor
