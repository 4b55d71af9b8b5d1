/*
 * Records SIGINT or SIGTERM in a flag that the run loop polls through stopSignal, and ignores
 * SIGPIPE; installStopSignals must run before the loop for a stop request to be seen.
 */
#include "signals.h"

#include <csignal>

namespace nrf24sim {

namespace {

// Holds the latest stop signal; a second signal overwrites the first, and nothing resets it to 0.
volatile std::sig_atomic_t received = 0;

extern "C" void noteStopSignal(int signal) { received = signal; }

}  // namespace

void installStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked open or write gives up
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int stopSignal() { return received; }

}  // namespace nrf24sim
