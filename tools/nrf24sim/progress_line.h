// One self-updating line on a terminal while a long run goes on: virtual
// time done of the total, speed, time left. Cleared before anything else is
// written to the terminal and at the end.
//
// When the console shares the terminal and a line of it stays open (a frame
// waiting seconds for its TIMEOUT), the progress is drawn on the screen line
// below it and the cursor put back where the console's text goes on: the
// console's line is never overwritten, and its next line lands where the
// progress was.
#pragma once

#include <string>

#include "vboard/core/time.h"

namespace nrf24sim {

class ProgressLine {
 public:
  static constexpr double kFirstAfterSeconds = 1.0;  // short runs never show it
  static constexpr double kEverySeconds = 0.25;

  // Where it may be drawn now.
  struct Place {
    enum class Kind {
      OwnLine,    // the current screen line, which is empty
      BelowText,  // the line below the console's open line, whose cursor is at `column`
    };
    Kind kind = Kind::OwnLine;
    unsigned column = 0;
  };

  // `fd` is where it is drawn; `enabled` false draws nothing (a pipe, -q).
  ProgressLine(int fd, bool enabled, vboard::Picoseconds total);
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // May redraw.
  void update(vboard::Picoseconds done, double wallSeconds, Place place);
  void clear();
  bool shown() const { return shown_; }

  // "12.5 s of 7200 s (0.2 %), 212x, 34 s left"
  static std::string text(vboard::Picoseconds done, vboard::Picoseconds total, double wallSeconds);
  // The bytes that draw `text` at `place` on a screen `width` columns wide,
  // and those that clear it again; both empty when it cannot be drawn there.
  struct Drawing {
    std::string draw, clear;
  };
  static Drawing drawing(const std::string& text, Place place, unsigned width);

 private:
  void put(const std::string& bytes);
  unsigned width() const;

  int fd_;
  bool enabled_;
  vboard::Picoseconds total_;
  bool shown_ = false;
  std::string clearShown_;
  double lastDrawn_ = -1;
};

}  // namespace nrf24sim
