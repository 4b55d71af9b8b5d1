// The board's serial console as a user sees it: exactly its characters,
// each line optionally prefixed with its virtual time, on standard output
// (or on standard error when standard output carries a file's data).
#pragma once

#include <string>

#include "fd_stream.h"
#include "progress_line.h"
#include "vboard/core/time.h"

namespace nrf24sim {

class ConsoleOutput {
 public:
  // `lineByLine` writes each line out as it ends (--realtime).
  ConsoleOutput(int fd, bool timestamps, bool lineByLine);

  // A progress line on the same terminal is cleared before console text goes out.
  void shareTerminalWith(ProgressLine* progress) { progress_ = progress; }

  void onChar(vboard::Picoseconds t, char c);
  // Writes out what is pending; 0, or the errno of the first failed write.
  int flush();
  bool atLineStart() const { return atLineStart_; }
  bool isTerminal() const { return terminal_; }
  int fd() const { return out_.fd(); }

  // "[   0.508138] "
  static std::string timestampPrefix(vboard::Picoseconds t);

 private:
  FdStream out_;
  bool timestamps_;
  bool lineByLine_;
  bool terminal_;
  bool atLineStart_ = true;
  std::string pending_;
  ProgressLine* progress_ = nullptr;
};

}  // namespace nrf24sim
