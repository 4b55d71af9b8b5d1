/*
 * Buffers the console's characters, each line optionally prefixed with its time, and writes them
 * to one descriptor at each line end (line-by-line mode), once 64 KiB are pending, or on flush. A
 * tracked column and open-line flag let standard-error lines and the progress line share the
 * screen with the console when both go to one file.
 */
#include "console_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "numbers.h"

namespace nrf24sim {

namespace {

constexpr std::size_t kPendingLimit = 1 << 16;

// One file when the descriptors are equal or fstat finds the same device and inode; a failed fstat
// counts as different.
bool oneFile(int a, int b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

ConsoleOutput::ConsoleOutput(int fd, bool timestamps, bool lineByLine)
    : out_(fd),
      timestamps_(timestamps),
      lineByLine_(lineByLine),
      sharesStandardError_(oneFile(fd, STDERR_FILENO)) {}

std::string ConsoleOutput::timestampPrefix(vboard::Picoseconds t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "[%11s] ", secondsText(t, 6).c_str());
  return buf;
}

void ConsoleOutput::advanceColumn(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == '\n' || c == '\r') {
    column_ = 0;
  } else if (c == '\t') {
    // Tab stops every 8 columns: column 5 goes to 8, column 8 to 16.
    column_ = (column_ / 8 + 1) * 8;
  } else if (byte >= 0x20 && byte != 0x7F && (byte & 0xC0) != 0x80) {
    ++column_;  // a UTF-8 continuation byte adds nothing to its character
  }
  screenLineOpen_ = c != '\n';
}

void ConsoleOutput::onChar(vboard::Picoseconds t, char c) {
  if (timestamps_ && atLineStart_) {
    const std::string prefix = timestampPrefix(t);
    pending_ += prefix;
    for (char p : prefix) advanceColumn(p);
  }
  pending_ += c;
  advanceColumn(c);
  atLineStart_ = c == '\n';
  if ((lineByLine_ && atLineStart_) || pending_.size() >= kPendingLimit) flush();
}

int ConsoleOutput::flush() {
  if (!pending_.empty()) {
    if (progress_ != nullptr && sharesStandardError_) progress_->clear();
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
  }
  out_.flushOut();
  return out_.error();
}

void ConsoleOutput::freshLineForStandardError() {
  if (!sharesStandardError_) return;
  flush();
  // Only the screen line ends here: atLineStart_ is left as it was, so the console's line goes on
  // after it without a second prefix.
  if (!screenLineOpen_) return;
  out_.put('\n');
  out_.flushOut();
  column_ = 0;
  screenLineOpen_ = false;
}

ProgressLine::Place ConsoleOutput::progressPlace() const {
  using Kind = ProgressLine::Place::Kind;
  if (!sharesStandardError_ || !screenLineOpen_) return {Kind::OwnLine, 0};
  return {Kind::BelowText, column_};
}

}  // namespace nrf24sim
