// printf-style text for the chip's trace notes.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vboard::radio {

inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The whole text, however long: measured first, then written.
inline std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (length > 0) {
    out.resize(static_cast<std::size_t>(length));
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);  // the terminator's place included
  }
  va_end(again);
  return out;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += format("%02X", b);
  return out;
}

}  // namespace vboard::radio
