// SysTick: counting HCLK cycles in virtual time, COUNTFLAG, the exception at
// each wrap, and following HCLK changes.
#include "mcu_fixture.h"

namespace mcutest {
namespace {

using vboard::cyclesToTime;
using vboard::kMicrosecond;
using vboard::kNanosecond;

constexpr std::uint32_t kEnable = 1, kTickInt = 2, kClkSource = 4, kCountFlag = 1u << 16;

TEST_F(McuTest, OneMillisecondTimeBaseSetsCountFlagOncePerPeriodAndReadClearsIt) {
  clockTo80MHz();
  wr(SYST_RVR, 79999);
  wr(SYST_CVR, 0);
  wr(SYST_CSR, kClkSource | kEnable);
  const Picoseconds start = clock.now();
  run(cyclesToTime(80000, 80'000'000) - kNanosecond);
  EXPECT_EQ(rd(SYST_CSR) & kCountFlag, 0u) << "wrapped early";
  run(kNanosecond);
  EXPECT_EQ(clock.now() - start, vboard::milliseconds(1));
  EXPECT_EQ(rd(SYST_CSR) & kCountFlag, kCountFlag);
  EXPECT_EQ(rd(SYST_CSR) & kCountFlag, 0u) << "reading CTRL clears COUNTFLAG";
  run(vboard::milliseconds(3));
  EXPECT_EQ(rd(SYST_CSR) & kCountFlag, kCountFlag) << "several wraps still set it once";
  EXPECT_FALSE(mcu.exceptions().takeable()) << "no exception without TICKINT";
}

TEST_F(McuTest, DebuggerReadsLeaveCountFlagSetAndAreNotReported) {
  clockTo80MHz();
  wr(SYST_RVR, 79999);
  wr(SYST_CSR, kClkSource | kEnable);
  run(vboard::milliseconds(2));
  EXPECT_EQ(peek(SYST_CSR) & kCountFlag, kCountFlag);
  EXPECT_EQ(peek(SYST_CSR) & kCountFlag, kCountFlag);
  EXPECT_EQ(rd(SYST_CSR) & kCountFlag, kCountFlag) << "a debugger read cleared COUNTFLAG";
  EXPECT_EQ(peek(SYST_CSR) & kCountFlag, 0u);

  const std::size_t warnings = notes(vboard::Severity::Warning).size();
  EXPECT_EQ(peek(0xE000EF40), 0u);  // not modelled
  EXPECT_EQ(notes(vboard::Severity::Warning).size(), warnings);
}

TEST_F(McuTest, CounterFollowsArmCountingFromZero) {
  // At 4 MHz HCLK a cycle is 250 ns. With VAL 0 at enable, the first cycle
  // reloads LOAD, then it counts down: a wrap every LOAD + 1 cycles.
  wr(SYST_RVR, 9);
  wr(SYST_CVR, 1234);  // any write clears the counter
  EXPECT_EQ(rd(SYST_CVR), 0u);
  wr(SYST_CSR, kClkSource | kEnable);
  const Picoseconds cycle = 250 * kNanosecond;
  EXPECT_EQ(rd(SYST_CVR), 0u);
  run(cycle);
  EXPECT_EQ(rd(SYST_CVR), 9u);
  run(8 * cycle);
  EXPECT_EQ(rd(SYST_CVR), 1u);
  EXPECT_EQ(rd(SYST_CSR) & kCountFlag, 0u);
  run(cycle);
  EXPECT_EQ(rd(SYST_CVR), 0u);
  EXPECT_EQ(rd(SYST_CSR) & kCountFlag, kCountFlag);
  run(cycle);
  EXPECT_EQ(rd(SYST_CVR), 9u);
}

TEST_F(McuTest, ClockSourceZeroCountsHclkDividedByEight) {
  wr(SYST_RVR, 99);
  wr(SYST_CSR, kEnable);
  run(cyclesToTime(8 * 100, 4'000'000) - kNanosecond);
  EXPECT_EQ(rd(SYST_CSR) & kCountFlag, 0u);
  run(kNanosecond);
  EXPECT_EQ(rd(SYST_CSR) & kCountFlag, kCountFlag);
}

TEST_F(McuTest, TickInterruptPendsAtEveryWrapAndALateTickIsTakenOnce) {
  clockTo80MHz();
  wr(SYST_RVR, 7999999);  // 100 ms
  wr(SCB_SHPR3 + 3, 0x70, 1);
  wr(SYST_CVR, 0);
  wr(SYST_CSR, kClkSource);
  wr(SYST_CSR, rd(SYST_CSR) | kTickInt | kEnable);
  const Picoseconds start = clock.now();
  auto& ex = mcu.exceptions();
  run(vboard::milliseconds(100) - kNanosecond);
  EXPECT_FALSE(ex.takeable());
  run(kNanosecond);
  ASSERT_EQ(ex.takeable(), kSysTick);
  EXPECT_EQ(clock.now() - start, vboard::milliseconds(100));
  ex.enter(kSysTick);
  // The handler runs past the next two wraps: one pending tick remains.
  run(vboard::milliseconds(250));
  EXPECT_FALSE(ex.takeable()) << "a tick cannot pre-empt its own handler";
  EXPECT_TRUE(ex.pending(kSysTick));
  ex.exit(kSysTick);
  ASSERT_EQ(ex.takeable(), kSysTick);
  ex.enter(kSysTick);
  ex.exit(kSysTick);
  EXPECT_FALSE(ex.takeable()) << "lost ticks are not made up";
}

TEST_F(McuTest, SysTickFollowsHclkChanges) {
  // 1000-cycle period at 4 MHz (250 µs), then HCLK goes to 80 MHz mid-period.
  wr(SYST_RVR, 999);
  wr(SYST_CVR, 0);
  wr(SYST_CSR, kClkSource | kTickInt | kEnable);
  run(125 * kMicrosecond);  // 500 cycles done, 500 to go
  const std::uint32_t before = rd(SYST_CVR);
  EXPECT_EQ(before, 500u);
  clockTo80MHz();  // takes tens of µs at 4 MHz, then the rest counts at 80 MHz
  const std::uint32_t left = rd(SYST_CVR);
  ASSERT_GT(left, 0u);
  ASSERT_FALSE(mcu.exceptions().takeable());
  run(cyclesToTime(left, 80'000'000) - kNanosecond);
  EXPECT_FALSE(mcu.exceptions().takeable());
  run(kNanosecond);
  EXPECT_EQ(mcu.exceptions().takeable(), kSysTick);
}

TEST_F(McuTest, LoadChangeAppliesAtTheNextReload) {
  wr(SYST_RVR, 99);
  wr(SYST_CSR, kClkSource | kEnable);
  run(cyclesToTime(51, 4'000'000));  // reload + 50 cycles: VAL 49
  EXPECT_EQ(rd(SYST_CVR), 49u);
  wr(SYST_RVR, 9);
  run(cyclesToTime(49, 4'000'000));
  EXPECT_EQ(rd(SYST_CVR), 0u);
  run(cyclesToTime(1, 4'000'000));
  EXPECT_EQ(rd(SYST_CVR), 9u);
}

}  // namespace
}  // namespace mcutest
