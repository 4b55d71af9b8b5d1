/*
 * Runs a simulation in slices of virtual time, each at most settings_.slice long, up to the
 * duration. Each slice goes first to the advance callback and then to afterSlice, which writes out
 * what is due. The run ends on a failed output, a fault, a halt or a stop signal. Under
 * --realtime, pace() sleeps on the steady clock until the wall clock has caught up with the
 * virtual time reached.
 */
#include "run_loop.h"

#include <time.h>

#include <cerrno>
#include <cstdio>

#include "numbers.h"
#include "signals.h"

namespace nrf24sim {

double RunLoop::secondsSince(WallClock::time_point start) const {
  return std::chrono::duration<double>(WallClock::now() - start).count();
}

RunLoop::Outcome RunLoop::run() {
  Outcome outcome;
  const auto start = WallClock::now();
  // The last slice is cut short so that it lands exactly on the duration: with from 0, duration
  // 250 ms and slice 100 ms, the slices end at 100, 200 and 250 ms. When from is already at or
  // past the duration, no slice runs and the outcome stays TimeReached.
  for (vboard::Picoseconds until = settings_.from; until < settings_.duration;) {
    until += std::min(settings_.slice, settings_.duration - until);
    const Stop stop = advance_(until);
    // afterSlice runs before the stop reason is checked, so what the last slice produced is
    // written even when the board faulted, halted or was interrupted.
    if (!afterSlice_(until, secondsSince(start))) {
      outcome.end = End::OutputFailed;
      break;
    }
    if (stop == Stop::Fault) {
      outcome.end = End::Fault;
      break;
    }
    if (stop == Stop::Halted) {
      outcome.end = End::Halted;
      break;
    }
    if (stop == Stop::Interrupted) {
      outcome.end = End::Signal;
      outcome.signal = stopSignal();
      break;
    }
    if (settings_.realtime) pace(start, until, outcome);
    if (const int signal = stopSignal(); signal != 0) {
      outcome.end = End::Signal;
      outcome.signal = signal;
      break;
    }
  }
  outcome.wallSeconds = secondsSince(start);
  return outcome;
}

void RunLoop::pace(WallClock::time_point start, vboard::Picoseconds until, Outcome& outcome) {
  // The due time counts from `from`, not from zero: a run resumed at 2 s owes the wall clock 100
  // ms after its first slice, which reaches 2.1 s. Dividing picoseconds by kNanosecond gives the
  // whole nanoseconds that chrono needs.
  const auto due = start + std::chrono::nanoseconds((until - settings_.from) / vboard::kNanosecond);
  const double behind = std::chrono::duration<double>(WallClock::now() - due).count();
  if (behind > outcome.behindSeconds) outcome.behindSeconds = behind;
  if (behind > settings_.behindNoticeSeconds && !toldBehind_) {
    toldBehind_ = true;
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "--realtime: falling behind the wall clock (%.2f s behind at %s s of virtual "
                  "time); the run goes on as fast as it can",
                  behind, secondsText(until, 3).c_str());
    if (notice_) notice_(buf);
  }
  // Sleeps in steady-clock time; a stop signal cuts the wait short.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
  timespec wake{};
  wake.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
  wake.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
  // The wake time is absolute on CLOCK_MONOTONIC, so a retry after EINTR does not lengthen the
  // wait. clock_nanosleep returns the error number itself rather than setting errno. If the due
  // time has already passed, it returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    if (stopSignal() != 0) return;
  }
}

}  // namespace nrf24sim
