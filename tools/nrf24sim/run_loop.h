// A run in slices of virtual time. Between two slices the writers catch up
// and the progress line is redrawn; a stop signal or a failed output ends
// the run there; --realtime waits for the wall clock and says, once, when
// it falls behind it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "vboard/core/front_end.h"
#include "vboard/core/time.h"

namespace nrf24sim {

class RunLoop {
 public:
  using Stop = vboard::Stop;
  // Runs the board until a virtual time; says why it stopped.
  using Advance = std::function<Stop(vboard::Picoseconds until)>;
  // After each slice, at the virtual time reached: writes out what is due;
  // false ends the run (an output failed).
  using AfterSlice = std::function<bool(vboard::Picoseconds now, double wallSeconds)>;
  using Notice = std::function<void(const std::string&)>;

  struct Settings {
    vboard::Picoseconds duration = 0;
    vboard::Picoseconds from = 0;  // where the board's time stands (after a debugger left)
    bool realtime = false;
    // Short enough for a prompt stop even at 0.8x real time, long enough that
    // switching to the firmware and back costs nothing noticeable.
    vboard::Picoseconds slice = 100 * vboard::kMillisecond;
    double behindNoticeSeconds = 0.1;  // --realtime: lag worth a word
  };

  enum class End { TimeReached, Fault, Halted, Signal, OutputFailed };
  struct Outcome {
    End end = End::TimeReached;
    int signal = 0;  // End::Signal: SIGINT or SIGTERM
    double wallSeconds = 0;
    double behindSeconds = 0;  // --realtime: the most it lagged the wall clock
  };

  RunLoop(Settings settings, Advance advance, AfterSlice afterSlice, Notice notice)
      : settings_(settings),
        advance_(std::move(advance)),
        afterSlice_(std::move(afterSlice)),
        notice_(std::move(notice)) {}

  Outcome run();

 private:
  using WallClock = std::chrono::steady_clock;
  double secondsSince(WallClock::time_point start) const;
  // --realtime: waits until the wall clock has caught up with `until`.
  void pace(WallClock::time_point start, vboard::Picoseconds until, Outcome& outcome);

  Settings settings_;
  Advance advance_;
  AfterSlice afterSlice_;
  Notice notice_;
  bool toldBehind_ = false;
};

}  // namespace nrf24sim
