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

  // The progress line, drawn on standard error: cleared before console text
  // goes out when both are one file.
  void shareTerminalWith(ProgressLine* progress) { progress_ = progress; }

  void onChar(vboard::Picoseconds t, char c);
  // Writes out what is pending; 0, or the errno of the first failed write.
  int flush();
  bool atLineStart() const { return atLineStart_; }
  int fd() const { return out_.fd(); }

  // True when the console and standard error are one file (a terminal, or
  // `> out.txt 2>&1`): their lines then share one screen or file.
  bool sharesStandardError() const { return sharesStandardError_; }
  // Before a line goes to standard error: when both are one file, what is
  // pending is written out, and a console line left open is ended on the
  // screen (the console's own text goes on after it, nothing lost or doubled).
  void freshLineForStandardError();
  // Where the progress line may be drawn on standard error's screen: on a
  // line of its own unless the console's line is open there, then below it.
  ProgressLine::Place progressPlace() const;

  // "[   0.508138] "
  static std::string timestampPrefix(vboard::Picoseconds t);

 private:
  void advanceColumn(char c);

  FdStream out_;
  bool timestamps_;
  bool lineByLine_;
  bool sharesStandardError_;
  bool atLineStart_ = true;      // of the console's own lines
  unsigned column_ = 0;          // where the text given leaves a terminal's cursor
  bool screenLineOpen_ = false;  // the text given ends inside a line
  std::string pending_;
  ProgressLine* progress_ = nullptr;
};

}  // namespace nrf24sim
