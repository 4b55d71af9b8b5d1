// One self-updating line on a terminal while a long run goes on: virtual
// time done of the total, speed, time left. Cleared before anything else is
// written to the terminal and at the end.
#pragma once

#include <string>

#include "vboard/core/time.h"

namespace nrf24sim {

class ProgressLine {
 public:
  static constexpr double kFirstAfterSeconds = 1.0;  // short runs never show it
  static constexpr double kEverySeconds = 0.25;

  // `fd` is where it is drawn; `enabled` false draws nothing (a pipe, -q).
  ProgressLine(int fd, bool enabled, vboard::Picoseconds total);
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // May redraw; never while `mayDraw` is false (a console line is half
  // written on the same terminal).
  void update(vboard::Picoseconds done, double wallSeconds, bool mayDraw);
  void clear();
  bool shown() const { return shown_; }

  // "12.5 s of 7200 s (0.2 %), 212x, 34 s left"
  static std::string text(vboard::Picoseconds done, vboard::Picoseconds total, double wallSeconds);

 private:
  void put(const std::string& bytes);

  int fd_;
  bool enabled_;
  vboard::Picoseconds total_;
  bool shown_ = false;
  double lastDrawn_ = -1;
};

}  // namespace nrf24sim
