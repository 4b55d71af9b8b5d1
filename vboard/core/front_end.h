// What runs the firmware on the board: the native front end (the firmware
// built for the host) or the emulated Cortex-M4 (the flashed ARM image).
// Both drive the same board, so every model, the trace, VCD and events are
// the same whichever one runs.
#pragma once

#include <string>

#include "vboard/core/time.h"

namespace vboard {

// Why a run returned.
enum class Stop {
  TimeReached,  // the requested virtual time has passed
  Fault,        // a model or the core reported a fault (see the trace)
  Interrupted,  // requestStop() was called
  Halted,       // the firmware stopped for good (main returned, unhandled interrupt, nothing left)
  Breakpoint,   // a debugger's breakpoint was reached (emulated core)
  Watchpoint,   // a debugger's watchpoint was about to be hit (emulated core)
  Stepped,      // one instruction was stepped (emulated core)
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Boots on the first call, afterwards resumes where the previous call
  // stopped; runs until virtual time `until`.
  virtual Stop runUntil(Picoseconds until) = 0;
  // Thread- and signal-safe: the run stops soon after, with Stop::Interrupted.
  virtual void requestStop() = 0;
  // Why the firmware stopped for good or faulted, in one line (empty otherwise).
  virtual const std::string& haltReason() const = 0;

  // For several boards, each on its own clock: with an exact deadline a run
  // never takes the board's clock past `until` (no access, no event after
  // it); the core keeps the time of its next step as its own. Off, a run may
  // end a step past `until`, which is the same for a board alone.
  virtual void setExactDeadline(bool on) = 0;
  // When the core next acts on the board (at or after its clock's now).
  virtual Picoseconds localTime() const = 0;
  // Stopped in its idle loop with nothing to take: the core does nothing
  // before the board's next event.
  virtual bool waitingForEvent() const = 0;
};

}  // namespace vboard
