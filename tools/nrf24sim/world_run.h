// A run of a world of nodes from a scenario file (--scenario): every node's
// console (to its file, or to standard output with its name before each
// line), the whole world's events, and a summary with a row per node and
// per receiver.
#pragma once

#include "options.h"

namespace nrf24sim {

// The exit status: 0, 2 for a mistake in the file or an output that failed,
// 3 when a node faulted.
int runScenario(const Options& options);

}  // namespace nrf24sim
