// The board-support part of the boot on the virtual board: what the clock,
// pin, SPI, console and radio-line set-ups leave, and when the tick starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "board_support.h"

namespace bsp {
namespace {

using vboard::milliseconds;
using vboard::native::NativeFrontEnd;

constexpr Picoseconds kTick = milliseconds(100);

// main itself, run to its idle loop: the bus clocks and the grouping it sets
// with inline platform calls, and the board-support state the rest of the
// boot (which also talks to the transceiver) leaves behind.
TEST(Boot, MainLeavesTheBoardSupportStateAndTicksEvery100ms) {
  Simulation sim;
  sim.board().trace().setRecording(true);
  sim.board().trace().setPinEdges(true);
  ASSERT_EQ(sim.runUntil(milliseconds(350)), NativeFrontEnd::Stop::TimeReached);
  ASSERT_FALSE(sim.board().trace().faulted()) << sim.board().trace().firstFault();
  // The LED and the clock monitor are set up and never used: they stay low.
  EXPECT_TRUE(edges(sim.board().trace(), "PB13").empty());
  EXPECT_TRUE(edges(sim.board().trace(), "PC10").empty());

  EXPECT_EQ(peek(sim, RCC_APB2ENR) & 0x1u, 0x1u) << "SYSCFG bus clock";
  EXPECT_EQ(peek(sim, RCC_APB1ENR1) & 0x10000000u, 0x10000000u) << "PWR bus clock";
  EXPECT_EQ((peek(sim, SCB_AIRCR) >> 8) & 7u, 3u) << "PRIGROUP: 4 pre-emption bits";
  expectBoardSupportState(sim);

  // The tick comes every 100 ms, and its first period starts only after the
  // boot's SPI and console traffic is over.
  const auto ticks = entries(sim.board().trace(), kSysTick);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[1] - ticks[0], kTick);
  EXPECT_EQ(ticks[2] - ticks[1], kTick);
  const Picoseconds tickStart = ticks[0] - kTick;
  Picoseconds lastBootTraffic = 0;
  for (const auto& e : sim.board().trace().events()) {
    if (std::holds_alternative<vboard::SpiTransaction>(e.data) ||
        std::holds_alternative<vboard::ConsoleChar>(e.data)) {
      lastBootTraffic = e.t;
    }
  }
  EXPECT_GT(lastBootTraffic, 0u);
  EXPECT_LT(lastBootTraffic, tickStart);
}

// Exactly steps 1 to 7, then 17 and the idle loop: right after its set-up
// SPI1 is still disabled, so the state is visible before any driver use.
TEST(Boot, StepsOneToSevenThenTickLeaveThePinMapAndAnIdleSpi) {
  Simulation sim;
  auto& trace = sim.board().trace();
  trace.setRecording(true);
  trace.setPinEdges(true);
  Firmware fw(sim);
  std::optional<Picoseconds> step17;
  std::uint32_t spiCr1AfterStep7 = 0, sysTickReloadAfterStep7 = 0;
  sim.cpu().setEntry([&] {
    fw.stepsOneToSeven();
    spiCr1AfterStep7 = peek(sim, SPI1_CR1);
    sysTickReloadAfterStep7 = peek(sim, SYST_RVR);
    step17 = sim.board().clock().now();
    fw.mySystick(fw.SystemCoreClock / 10);
    fw.idleForever();
  });
  ASSERT_EQ(sim.runUntil(milliseconds(350)), NativeFrontEnd::Stop::TimeReached);
  ASSERT_FALSE(trace.faulted()) << trace.firstFault();
  ASSERT_TRUE(step17.has_value());

  expectBoardSupportState(sim);
  EXPECT_EQ(sysTickReloadAfterStep7, 79999u) << "the 1 ms time base: 80,000 cycles a period";
  EXPECT_EQ(spiCr1AfterStep7 & 0x40u, 0u) << "SPE: SPI1 left disabled";
  EXPECT_EQ(peek(sim, SPI1_CR1) & 0x40u, 0u);
  EXPECT_EQ(peek(sim, SPI1_CR2) & 0x1000u, 0u) << "FRXTH left at its reset value";
  EXPECT_EQ(peek(sim, GPIOA + ODR) & 0x0110u, 0u) << "CSN and CE low";

  // The outputs come up low without a glitch, and SCK and MOSI stay quiet.
  for (const char* net : {"PA4", "PA8", "PB13", "PC10"}) {
    for (const auto& e : edges(trace, net)) {
      EXPECT_FALSE(e.level) << net << " driven high at " << vboard::toMicroseconds(e.t) << " us";
    }
  }
  EXPECT_TRUE(edges(trace, "PA5").empty()) << "a clock on SCK with SPI1 disabled";
  EXPECT_TRUE(edges(trace, "PA7").empty());
  EXPECT_TRUE(trace.console().empty());
  EXPECT_TRUE(entries(trace, kExti0).empty()) << "the pull-up must not make a falling edge";

  // The tick: nothing before step 17, then one entry every 100 ms.
  const auto ticks = entries(trace, kSysTick);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_GE(ticks[0], *step17 + kTick);
  EXPECT_LT(ticks[0], *step17 + kTick + vboard::microseconds(1));
  EXPECT_EQ(ticks[1] - ticks[0], kTick);
  EXPECT_EQ(ticks[2] - ticks[1], kTick);
}

// The waits of the boot (Delay_ms after step 5) count the 1 ms time base:
// Delay_ms(n) lasts n to n + 1 ms whatever the phase it starts at, and the
// time base raises no exception until mySystick.
TEST(Boot, DelayMsOnTheMillisecondTimeBaseAndNoTickBeforeMySystick) {
  struct Case {
    std::uint32_t ms;
    const char* phase;
    std::uint32_t below;  // start once SysTick's count falls below this (79999 = any)
    std::uint32_t above;  // ... after it has risen above this (0 = no wait)
  };
  const std::vector<Case> cases = {
      {1, "just after a wrap", 79999, 79990}, {1, "mid-period", 40000, 0},
      {1, "just before a wrap", 40, 0},       {2, "just after a wrap", 79999, 79990},
      {2, "just before a wrap", 40, 0},
  };

  Simulation sim;
  auto& trace = sim.board().trace();
  trace.setRecording(true);
  Firmware fw(sim);
  auto& clock = sim.board().clock();
  std::vector<Picoseconds> took;
  std::optional<Picoseconds> step17;
  sim.cpu().setEntry([&] {
    fw.stepsOneToSeven();
    for (const auto& c : cases) {
      if (c.above != 0) fw.spinUntilSysTickAbove(c.above);
      fw.spinUntilSysTickBelow(c.below);
      const Picoseconds start = clock.now();
      fw.Delay_ms(c.ms);
      took.push_back(clock.now() - start);
    }
    step17 = clock.now();
    fw.mySystick(fw.SystemCoreClock / 10);
    fw.idleForever();
  });
  ASSERT_EQ(sim.runUntil(milliseconds(150)), NativeFrontEnd::Stop::TimeReached);
  ASSERT_FALSE(trace.faulted()) << trace.firstFault();
  ASSERT_EQ(took.size(), cases.size());
  ASSERT_TRUE(step17.has_value());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::to_string(cases[i].ms) + " ms, " + cases[i].phase);
    EXPECT_GE(took[i], milliseconds(cases[i].ms));
    EXPECT_LE(took[i], milliseconds(cases[i].ms + 1));
  }
  const auto ticks = entries(trace, kSysTick);
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_GE(ticks[0], *step17 + kTick);
}

}  // namespace
}  // namespace bsp
