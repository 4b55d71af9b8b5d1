// A virtual day with 1 % loss: every frame has its console line, the counter
// wraps as it should, every OK frame reached the receiving node exactly once,
// nothing arrived twice or unannounced, and the host process's peak memory
// stays flat. Prints figures; the audit's verdict is printed, not asserted.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "tests/scenarios/link_audit.h"
#include "vboard/world/simulation.h"

namespace {

// Reads getrusage's peak resident size, a high-water mark that never falls, so equal figures at
// each step mean no growth; returns 0 if the call fails.
long peakRssKb() {
  rusage usage{};
  return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

}  // namespace

int main() {
  constexpr vboard::Picoseconds kDay = vboard::seconds(24 * 3600);
  // Twelve steps of two hours make up the day, and each step prints a figure.
  constexpr vboard::Picoseconds kStep = vboard::seconds(2 * 3600);
  vboard::BoardOptions options;
  options.loss = 0.01;
  vboard::Simulation sim(options);
  scenarios::LinkAudit audit(sim.board(), /*keepFrames=*/false);

  const auto start = std::chrono::steady_clock::now();
  const auto wall = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::printf("soak: 24 h virtual, 1 %% loss, peak RSS every 2 h\n");
  // t takes 2 h, 4 h and so on up to 24 h; the last step ends exactly at kDay because the day
  // divides evenly into steps.
  for (vboard::Picoseconds t = kStep; t <= kDay; t += kStep) {
    sim.runUntil(t);
    std::printf("  %2llu h  frames %7llu  peak RSS %6ld kB  wall %7.1f s\n",
                static_cast<unsigned long long>(t / vboard::seconds(3600)),
                static_cast<unsigned long long>(audit.frameCount()), peakRssKb(), wall());
    std::fflush(stdout);
  }
  // Called once, after the last run and before any totals are read.
  audit.finish();
  const auto& receiver = sim.board().receiver();
  std::printf("frames %llu (OK %llu, MAX RETRANSMIT %llu of which delivered %llu, TIMEOUT %llu)\n",
              static_cast<unsigned long long>(audit.frameCount()),
              static_cast<unsigned long long>(audit.ok()),
              static_cast<unsigned long long>(audit.maxRetransmit()),
              static_cast<unsigned long long>(audit.deliveredMaxRetransmit()),
              static_cast<unsigned long long>(audit.timeouts()));
  std::printf("counter wraps FF->00 %llu\n", static_cast<unsigned long long>(audit.wraps()));
  // The lines the audit did not class as other lines are counted as frame lines.
  std::printf("console lines %llu (%llu frame lines and the boot line)\n",
              static_cast<unsigned long long>(audit.consoleLines()),
              static_cast<unsigned long long>(audit.consoleLines() - audit.otherLines().size()));
  std::printf("deliveries %llu = OK %llu + delivered MAX RETRANSMIT %llu\n",
              static_cast<unsigned long long>(receiver.deliveredCount()),
              static_cast<unsigned long long>(audit.ok()),
              static_cast<unsigned long long>(audit.deliveredMaxRetransmit()));
  // Only the first problem is printed, however many the audit found.
  std::printf("audit: %s\n", audit.problems().empty() ? "nothing lost, twice, out of order or "
                                                        "unannounced"
                                                      : audit.problems().front().c_str());
  // 86400 virtual seconds over the wall time: for example, 43.2 s of wall time prints 2000x.
  std::printf("wall time %.1f s (%.0fx real time)\n", wall(), 86400.0 / wall());
  // The exit status carries the verdict: 1 when the audit found any problem, else 0.
  return audit.problems().empty() ? 0 : 1;
}
