// What the flashed image costs the core, from the emulator: instructions per
// SysTick handler run with a frame and without, and the deepest stack, the
// one the emulator saw (lowest SP) beside the one the call graph allows.
// Three runs stress different paths: the default link, the receiver off
// (eleven attempts a frame) and no chip (the whole poll budget a frame).
// Prints figures; reads build/stm32, which the benchmark command builds first.
#include <cstdio>
#include <string>

#include "bench/call_graph.h"
#include "vboard/world/simulation.h"

namespace {

const std::string kBuild = NRF24_STM32_BUILD_DIR;

struct Case {
  const char* label;
  vboard::BoardOptions options;
  vboard::Picoseconds span;
};

unsigned long long u(std::uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

int main() {
  const std::string elf = kBuild + "/nrf24_tx.elf";
  vboard::BoardOptions receiverOff;
  receiverOff.receiver = false;
  vboard::BoardOptions noChip;
  noChip.chip = false;
  const Case cases[] = {{"default, 60 s", {}, vboard::seconds(60)},
                        {"receiver off, 60 s", receiverOff, vboard::seconds(60)},
                        {"no chip, 15 s", noChip, vboard::seconds(15)}};

  std::printf("Instructions per SysTick handler run and deepest stack, image %s\n", elf.c_str());
  std::printf("  %-20s %-40s %-22s %s\n", "run", "with a frame: median (min-max), runs",
              "without: median, runs", "stack (dynamic)");
  std::uint32_t deepest = 0;
  for (const auto& c : cases) {
    try {
      vboard::Simulation sim(c.options, vboard::ArmImagePath{elf});
      sim.runUntil(c.span);
      const auto f = sim.emulator().figures();
      char frame[64], other[32];
      std::snprintf(frame, sizeof frame, "%llu (%llu-%llu), %llu", u(f.frameTicks.median),
                    u(f.frameTicks.min), u(f.frameTicks.max), u(f.frameTicks.runs));
      std::snprintf(other, sizeof other, "%llu, %llu", u(f.otherTicks.median),
                    u(f.otherTicks.runs));
      std::printf("  %-20s %-40s %-22s %u B\n", c.label, frame, other, f.stackUsed());
      if (f.stackUsed() > deepest) deepest = f.stackUsed();
      std::fflush(stdout);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_cpu_figures: %s (build the target image first)\n", e.what());
      return 1;
    }
  }

  bench::CallGraph graph;
  if (!bench::loadCallGraph(kBuild, graph)) {
    std::printf(
        "  static stack: no call graph found (the image is linked with "
        "-fcallgraph-info=su)\n");
    return 0;
  }
  const auto stack = bench::staticStack(graph);
  std::printf(
      "  deepest stack: dynamic %u B (seen), static %llu B (call graph: main %llu, tick %llu, "
      "radio line %llu, two %llu B exception frames)%s; reservation 1024 B\n",
      deepest, u(stack.worst()), u(stack.thread), u(stack.tick), u(stack.radio),
      u(bench::StaticStack::kExceptionFrame),
      stack.recursive ? ", RECURSION FOUND: a lower bound" : "");
  return 0;
}
