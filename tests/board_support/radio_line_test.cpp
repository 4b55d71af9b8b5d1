// The transceiver's interrupt line: PB0, EXTI0 on falling edges, priority 0,
// a handler that only acknowledges the line.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board_support.h"

namespace bsp {
namespace {

using vboard::microseconds;
using vboard::milliseconds;
using vboard::native::NativeFrontEnd;

// The whole firmware: at the first frame the transceiver pulls IRQ low while
// the tick handler is still waiting for the transmission's end, and EXTI0
// (priority 0) pre-empts it at once; the line going high again when the
// flags are cleared raises nothing.
TEST(RadioLine, ChipInterruptPreemptsTheRunningTickHandler) {
  Simulation sim;
  auto& trace = sim.board().trace();
  trace.setRecording(true);
  trace.setPinEdges(true);
  struct Entry {
    Picoseconds t;
    bool tickActive;
  };
  std::vector<Entry> radioEntries;
  const auto watching = trace.subscribe([&](const vboard::TraceEvent& e) {
    if (const auto* x = std::get_if<vboard::ExceptionEntry>(&e.data); x && x->number == kExti0) {
      radioEntries.push_back({e.t, sim.board().mcu().exceptions().active(kSysTick)});
      // A line never acknowledged re-enters for ever: stop rather than record it all.
      if (radioEntries.size() > 100) sim.cpu().requestStop();
    }
  });
  ASSERT_EQ(sim.runUntil(milliseconds(600)), NativeFrontEnd::Stop::TimeReached);
  ASSERT_FALSE(trace.faulted()) << trace.firstFault();

  const auto irq = edges(trace, "PB0");
  ASSERT_EQ(irq.size(), 2u) << "one frame: IRQ falls at its end and rises when acknowledged";
  EXPECT_FALSE(irq[0].level);
  EXPECT_TRUE(irq[1].level);

  ASSERT_EQ(radioEntries.size(), 1u);
  EXPECT_TRUE(radioEntries[0].tickActive) << "taken inside SysTick_Handler";
  EXPECT_GE(radioEntries[0].t, irq[0].t);
  EXPECT_LT(radioEntries[0].t, irq[0].t + microseconds(1)) << "taken at once, not after the tick";
  const auto ticks = entries(trace, kSysTick);
  ASSERT_GE(ticks.size(), 5u);
  EXPECT_GT(radioEntries[0].t, ticks[4]) << "the fifth tick sends the first frame";
  EXPECT_LT(radioEntries[0].t, consoleTimes(trace).back()) << "before the frame's report";
  EXPECT_EQ(peek(sim, EXTI_PR1) & 1u, 0u) << "pending flag acknowledged";
}

// Edges driven on the net from the bench (no transceiver fitted): each
// falling edge enters the handler once, which clears line 0's flag and no
// other line's; a low level held or a rising edge raises nothing.
TEST(RadioLine, OnlyFallingEdgesInterruptAndTheHandlerClearsOnlyLineZero) {
  vboard::BoardOptions options;
  options.chip = false;
  Simulation sim(options);
  auto& trace = sim.board().trace();
  trace.setRecording(true);
  Firmware fw(sim);
  sim.cpu().setEntry([&] {
    fw.stepsOneToSeven();
    fw.idleForever();
  });
  ASSERT_EQ(sim.runUntil(milliseconds(1)), NativeFrontEnd::Stop::TimeReached);
  ASSERT_TRUE(sim.board().irq().level()) << "the pull-up holds the idle line high";

  // Line 1 pending too (unmasked, its NVIC interrupt left disabled).
  poke(sim, EXTI_IMR1, peek(sim, EXTI_IMR1) | 0x2u);
  poke(sim, 0x40010410u /* SWIER1 */, 0x2u);
  ASSERT_EQ(peek(sim, EXTI_PR1) & 0x3u, 0x2u);

  auto& bench = sim.board().irq().addDriver("bench");
  auto& clock = sim.board().clock();
  struct Step {
    const char* what;
    bool drive;  // drive low, else release to the pull-up
    std::size_t entriesAfter;
  };
  const std::vector<Step> steps = {
      {"falling edge", true, 1},       {"held low", true, 1},           {"rising edge", false, 1},
      {"falling edge again", true, 2}, {"rising edge again", false, 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.drive) {
      bench.drive(false, clock.now());
    } else {
      bench.release(clock.now());
    }
    ASSERT_EQ(sim.runFor(milliseconds(1)), NativeFrontEnd::Stop::TimeReached);
    EXPECT_EQ(entries(trace, kExti0).size(), s.entriesAfter);
    EXPECT_EQ(peek(sim, EXTI_PR1) & 0x3u, 0x2u) << "line 0 acknowledged, line 1 untouched";
  }
  ASSERT_FALSE(trace.faulted()) << trace.firstFault();
}

}  // namespace
}  // namespace bsp
