// The run under GDB (--gdb): the core starts halted at the reset vector and
// the server waits for a client; virtual time moves only while the client
// lets the core run. Console, logic trace and event log follow as usual.
#pragma once

#include <chrono>
#include <string>

#include "run_writers.h"
#include "vboard/core/clock.h"
#include "vboard/gdb/emulator_target.h"
#include "vboard/gdb/server.h"

namespace nrf24sim {

struct DebugOutcome {
  enum class End {
    Detached,      // the client detached: the board runs on to the end time
    Killed,        // the client killed the run
    Exited,        // the end time was reached; the client saw the program exit
    Signal,        // SIGINT or SIGTERM
    OutputFailed,  // a write of the console or a file failed
  };
  End end = End::Exited;
  int signal = 0;
  double wallSeconds = 0;
  // Where the program's run ends: `runLength` from the start, or from GDB's
  // last restart of the program (a detached board runs on to it).
  vboard::Picoseconds endTime = 0;
};

// Serves clients one after another until one kills or detaches, the end
// of the program's run comes, a stop signal arrives or a write fails.
// `target` is the board's emulated core, alone or as a world's node; `clock`
// its board's.
DebugOutcome serveDebugger(vboard::gdb::Server& server, vboard::gdb::EmulatorTarget& target,
                           const vboard::VirtualClock& clock, vboard::Picoseconds runLength,
                           RunWriters& writers);

}  // namespace nrf24sim
