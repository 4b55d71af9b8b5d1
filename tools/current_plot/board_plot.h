// The current plot of a run on the virtual board: the MCU and the radio as
// the board's power model integrates them, with marks from the board's
// trace, for windows given up front or found as the run goes.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "current_plot.h"
#include "vboard/core/subscription.h"
#include "vboard/core/trace.h"
#include "vboard/energy/board_power.h"
#include "vboard/energy/frame_ledger.h"

namespace current_plot {

// Keeps what a plot's windows show: for each window pinned, the currents
// and marks inside it; everything else only for the last `horizon` of
// virtual time, so that a window found later can still reach back to it and
// memory does not grow with the run.
class PlotRecorder {
 public:
  static constexpr Picoseconds kHorizon = 2'000'000'000'000;  // 2 s

  // Records from now on: attach at the start of the run.
  PlotRecorder(vboard::energy::BoardPower& power, vboard::Trace& trace,
               Picoseconds horizon = kHorizon);
  ~PlotRecorder() = default;
  // On a trace shared with other boards (a world's): SPI transactions and
  // console lines are marked only while `own` says the event is this
  // board's; packets on the air, everyone's.
  void markOwnOnly(std::function<bool()> own) { own_ = std::move(own); }
  PlotRecorder(const PlotRecorder&) = delete;
  PlotRecorder& operator=(const PlotRecorder&) = delete;

  // Keep the window's data; it may begin up to the horizon in the past.
  void pin(Window window);
  // Pin the default windows as the ledger finds their frames: the 500 ms
  // around the first frame, the first frame close up with its ACK wait, and
  // close up the first frame of each other answer from the chip (OK, MAX
  // RETRANSMIT); each close-up a different frame.
  void pinDefaultWindows(vboard::energy::FrameLedger& ledger);
  // The run ended at `end`: with nothing pinned, the last horizon of it.
  void finish(Picoseconds end);

  // The MCU at the bottom, the radio stacked on it; windows cut at the run's end.
  Plot plot() const;

 private:
  std::function<bool()> own_;
  struct Store {
    Window window;
    std::vector<long double> base;  // each part at the window's start
    std::vector<vboard::energy::ChargeMeter::Step> steps;
    std::vector<Mark> marks;
  };
  void step(const vboard::energy::ChargeMeter::Step& s);
  void mark(Mark m);
  void prune(Picoseconds now);
  long double recentValue(std::size_t part, Picoseconds t) const;

  const vboard::energy::BoardPower& power_;
  Picoseconds horizon_;
  Picoseconds end_ = 0;
  bool finished_ = false;
  std::vector<Store> stores_;
  std::deque<vboard::energy::ChargeMeter::Step> recentSteps_;
  std::vector<long double> recentBase_;  // each part before the first recent step
  std::deque<Mark> recentMarks_;
  std::string line_;
  Picoseconds lineStart_ = 0;
  bool closeUpShown_[2] = {false, false};  // an OK frame, a MAX RETRANSMIT frame
  vboard::Subscription steps_, trace_, frameStarts_, frameSettles_;
};

}  // namespace current_plot
