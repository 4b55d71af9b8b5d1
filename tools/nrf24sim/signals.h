// The signals that end a run early. The handlers only note the signal; the
// run loop sees it between two slices of virtual time and ends the run
// normally: summary, complete output files, no temporary file left behind.
#pragma once

namespace nrf24sim {

// SIGINT and SIGTERM are noted (a blocking open or write returns EINTR
// instead of restarting); SIGPIPE is ignored, so a reader that goes away
// shows as EPIPE on the write.
void installStopSignals();

// The signal that asked the run to stop (SIGINT or SIGTERM), 0 for none.
int stopSignal();

}  // namespace nrf24sim
