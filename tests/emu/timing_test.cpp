// The cycle model shows in the timeline: one cycle per instruction, the flash
// wait states after each taken branch, one cycle per peripheral access, all
// at the current HCLK.
#include "emu_fixture.h"

namespace {

using emutest::Emulated;
using vboard::Stop;

struct Marks {
  std::uint64_t loopCycles, loadCycles;
  vboard::Picoseconds loopTime;
};

Marks measure(unsigned waitStates) {
  Emulated run(emutest::testImage("timing"));
  run.setWord(0x40022000, 0x600 | waitStates);  // FLASH_ACR, caches on
  auto& cpu = run.cpu();
  const auto stopAt = [&](const char* label) {
    cpu.addBreakpoint(run.symbol(label));
    EXPECT_EQ(run.sim.runUntil(vboard::milliseconds(1)), Stop::Breakpoint) << label;
    EXPECT_EQ(cpu.readRegister(vboard::emu::CoreRegister::PC), run.symbol(label));
    return std::pair{cpu.cycles(), run.sim.board().clock().now()};
  };
  const auto start = stopAt("loop_start");
  const auto loopEnd = stopAt("loop_end");
  const auto loadsEnd = stopAt("loads_end");
  return Marks{loopEnd.first - start.first, loadsEnd.first - loopEnd.first,
               loopEnd.second - start.second};
}

TEST(CycleModel, WaitStatesAndPeripheralAccessesCost) {
  for (unsigned ws : {0u, 4u}) {
    SCOPED_TRACE("wait states " + std::to_string(ws));
    const Marks m = measure(ws);
    // Five instructions, then 99 turns of two instructions entered by a taken branch.
    EXPECT_EQ(m.loopCycles, 5 + 99 * (2 + ws));
    // Five instructions with one peripheral load, then 49 turns of three
    // instructions, one of them a peripheral load.
    EXPECT_EQ(m.loadCycles, 5 + 1 + 49 * (3 + ws + 1));
    // The core runs from the 4 MHz MSI after reset: 250 ns a cycle.
    EXPECT_EQ(m.loopTime, m.loopCycles * vboard::nanoseconds(250));
  }
}

}  // namespace
