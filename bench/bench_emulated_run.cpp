// How fast the flashed image runs on the emulated Cortex-M4, beside the
// firmware built for the host, measured in the same run: the default run for
// one hour of virtual time (7,199 frames). Prints the speed as a multiple of
// real time, wall and CPU; the goal for the image is 200x. Never fails on a
// slow machine. Usage: bench_emulated_run [DURATION_SECONDS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vboard/world/simulation.h"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Frames the console reported: lines ending in "\r\n" that start a frame.
struct FrameCounter {
  std::string line;
  unsigned frames = 0;
  void onChar(char c) {
    line.push_back(c);
    if (c != '\n') return;
    if (line.rfind("Message a transmettre", 0) == 0) ++frames;
    line.clear();
  }
};

void measure(const char* label, vboard::Simulation& sim, vboard::Picoseconds span) {
  FrameCounter counter;
  const auto counting = sim.board().trace().subscribe([&](const vboard::TraceEvent& e) {
    if (const auto* c = std::get_if<vboard::ConsoleChar>(&e.data)) counter.onChar(c->c);
  });
  const double cpu0 = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  // In 10 ms slices, as nrf24sim runs.
  vboard::Stop stop = vboard::Stop::TimeReached;
  for (vboard::Picoseconds until = 0; until < span && stop == vboard::Stop::TimeReached;) {
    until += std::min<vboard::Picoseconds>(vboard::milliseconds(10), span - until);
    stop = sim.runUntil(until);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpu0;
  const double virt = vboard::toSeconds(sim.board().clock().now());
  std::printf(
      "%-30s %7.0f s virtual, %5u frames, in %6.2f s wall (%5.0fx real time), %6.2f s CPU "
      "(%5.0fx)%s\n",
      label, virt, counter.frames, wall, virt / wall, cpu, virt / cpu,
      stop == vboard::Stop::TimeReached ? "" : "  STOPPED EARLY");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
  const auto span = static_cast<vboard::Picoseconds>(seconds * 1e12);
  std::printf("default run, %.0f s of virtual time; goal for the image: 200x real time\n", seconds);
  {
    vboard::Simulation image({}, vboard::ArmImagePath{NRF24_STM32_BUILD_DIR "/nrf24_tx.elf"});
    measure("image on the emulated core", image, span);
  }
  {
    vboard::Simulation native;
    measure("host build (native)", native, span);
  }
  return 0;
}
