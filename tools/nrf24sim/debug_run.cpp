/*
 * Runs one GDB server session over the target and maps how it ended to a DebugOutcome. While
 * serving, the callback given to the server writes the run's outputs at the clock's time and
 * answers false once a write fails or a stop signal is pending. A Stopped end is then told apart
 * by which of the two happened.
 */
#include "debug_run.h"

#include "signals.h"
#include "vboard/gdb/session.h"

namespace nrf24sim {

DebugOutcome serveDebugger(vboard::gdb::Server& server, vboard::gdb::EmulatorTarget& target,
                           const vboard::VirtualClock& clock, vboard::Picoseconds runLength,
                           RunWriters& writers) {
  const auto start = std::chrono::steady_clock::now();
  const auto wall = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  vboard::gdb::Session::Options options;
  options.runLength = runLength;
  vboard::gdb::Session session(target, options);

  bool writeFailed = false;
  server.setKeepGoing([&] {
    if (!writers.writeOut(clock.now(), wall())) writeFailed = true;
    return !writeFailed && stopSignal() == 0;
  });
  writers.notice("waiting for GDB on " + server.address());
  const auto end = server.run(session, [&](const std::string& line) { writers.notice(line); });
  // The callback captures this function's locals by reference, so it is cleared before they go.
  server.setKeepGoing({});

  DebugOutcome outcome;
  using End = vboard::gdb::Session::End;
  switch (end) {
    case End::Detached:
      outcome.end = DebugOutcome::End::Detached;
      break;
    case End::Killed:
      outcome.end = DebugOutcome::End::Killed;
      break;
    case End::Exited:
    case End::Disconnected:  // the server waits for the next client instead
      outcome.end = DebugOutcome::End::Exited;
      break;
    case End::Stopped:
      if (writeFailed) {
        outcome.end = DebugOutcome::End::OutputFailed;
      } else {
        outcome.end = DebugOutcome::End::Signal;
        outcome.signal = stopSignal();
      }
      break;
  }
  outcome.wallSeconds = wall();
  // Without an end time from the session, the clock's current time stands.
  outcome.endTime = session.endTime().value_or(clock.now());
  return outcome;
}

}  // namespace nrf24sim
