#include "console_output.h"

#include <unistd.h>

#include <cstdio>

#include "numbers.h"

namespace nrf24sim {

namespace {
constexpr std::size_t kPendingLimit = 1 << 16;
}

ConsoleOutput::ConsoleOutput(int fd, bool timestamps, bool lineByLine)
    : out_(fd), timestamps_(timestamps), lineByLine_(lineByLine), terminal_(isatty(fd) == 1) {}

std::string ConsoleOutput::timestampPrefix(vboard::Picoseconds t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "[%11s] ", secondsText(t, 6).c_str());
  return buf;
}

void ConsoleOutput::onChar(vboard::Picoseconds t, char c) {
  if (timestamps_ && atLineStart_) pending_ += timestampPrefix(t);
  pending_ += c;
  atLineStart_ = c == '\n';
  if ((lineByLine_ && atLineStart_) || pending_.size() >= kPendingLimit) flush();
}

int ConsoleOutput::flush() {
  if (!pending_.empty()) {
    if (progress_ != nullptr && terminal_) progress_->clear();
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
  }
  out_.flushOut();
  return out_.error();
}

}  // namespace nrf24sim
