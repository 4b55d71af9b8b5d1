// Reset state, the clock tree's timing, bus clock gating and the flash
// latency rule.
#include "mcu_fixture.h"

namespace mcutest {
namespace {

using vboard::kMicrosecond;
using vboard::Severity;

// One row of the reset table: the name only labels the test case and the failure message; the
// address is read after reset and must equal the value exactly.
struct ResetValue {
  const char* name;
  std::uint32_t address;
  std::uint32_t value;
};

class ResetValues : public McuTest, public ::testing::WithParamInterface<ResetValue> {};

// The same bus clocks are switched on for every row, so rows for gated peripherals read live
// registers, not the zero a clock-gated access gives.
TEST_P(ResetValues, ReadAfterReset) {
  // Bus clocks on so the gated peripherals answer; enabling changes no register.
  wr(RCC_AHB2ENR, 0x7);
  // Bits 17 and 28 are the ones the USART2 tests and the PWR_CR1 latency test set before using
  // those blocks.
  wr(RCC_APB1ENR1, (1u << 17) | (1u << 28));
  // Bit 12 is the one the SPI1 tests set.
  wr(RCC_APB2ENR, (1u << 0) | (1u << 12));
  EXPECT_EQ(rd(GetParam().address), GetParam().value) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Stm32l476, ResetValues,
                         ::testing::Values(ResetValue{"RCC_CR", RCC_CR, 0x00000063},
                                           ResetValue{"RCC_CFGR", RCC_CFGR, 0x00000000},
                                           ResetValue{"RCC_PLLCFGR", RCC_PLLCFGR, 0x00001000},
                                           ResetValue{"RCC_CCIPR", RCC_CCIPR, 0x00000000},
                                           ResetValue{"FLASH_ACR", FLASH_ACR, 0x00000600},
                                           ResetValue{"PWR_CR1", PWR_CR1, 0x00000200},
                                           ResetValue{"GPIOA_MODER", GPIOA + MODER, 0xABFFFFFF},
                                           ResetValue{"GPIOA_OSPEEDR", GPIOA + 0x08, 0x0C000000},
                                           ResetValue{"GPIOA_PUPDR", GPIOA + PUPDR, 0x64000000},
                                           ResetValue{"GPIOB_MODER", GPIOB + MODER, 0xFFFFFEBF},
                                           ResetValue{"GPIOB_OSPEEDR", GPIOB + 0x08, 0x00000000},
                                           ResetValue{"GPIOB_PUPDR", GPIOB + PUPDR, 0x00000100},
                                           ResetValue{"GPIOC_MODER", GPIOC + MODER, 0xFFFFFFFF},
                                           ResetValue{"GPIOC_PUPDR", GPIOC + PUPDR, 0x00000000},
                                           ResetValue{"SYSCFG_CFGR1", 0x40010004, 0x7C000001},
                                           ResetValue{"EXTI_IMR1", EXTI_IMR1, 0xFF820000},
                                           ResetValue{"EXTI_PR1", EXTI_PR1, 0x00000000},
                                           ResetValue{"SPI1_CR1", SPI1_CR1, 0x0000},
                                           ResetValue{"SPI1_CR2", SPI1_CR2, 0x0700},
                                           ResetValue{"SPI1_SR", SPI1_SR, 0x0002},
                                           ResetValue{"SPI1_CRCPR", 0x40013010, 0x0007},
                                           ResetValue{"USART2_CR1", USART2_CR1, 0x00000000},
                                           ResetValue{"USART2_ISR", USART2_ISR, 0x020000C0},
                                           ResetValue{"SYST_CSR", SYST_CSR, 0x00000000},
                                           ResetValue{"SCB_CPUID", 0xE000ED00, 0x410FC241},
                                           ResetValue{"SCB_AIRCR", SCB_AIRCR, 0xFA050000},
                                           ResetValue{"SCB_VTOR", 0xE000ED08, 0x00000000},
                                           ResetValue{"SCB_CCR", 0xE000ED14, 0x00000200},
                                           ResetValue{"SCB_CPACR", 0xE000ED88, 0x00000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each base gets its offset 0x3FC written with all ones and read back as zero; the final RCC_CR
// check shows that none of these writes disturbed the reset value.
TEST_F(McuTest, ReservedOffsetsReadZeroAndIgnoreWrites) {
  // Bit 28 is enabled here just as the latency test enables it before touching PWR_CR1, so the
  // accesses to a gated base are not dropped for lack of a clock.
  wr(RCC_APB1ENR1, 1u << 28);
  for (std::uint32_t base : {0x40021000u, 0x40022000u, 0x40007000u, 0x40010000u, 0x40010400u}) {
    wr(base + 0x3FC, 0xFFFFFFFF);
    EXPECT_EQ(rd(base + 0x3FC), 0u) << std::hex << base;
  }
  EXPECT_EQ(rd(RCC_CR), 0x63u);
}

// MSIRDY (bit 1) is already set at reset, so a startup loop that sets MSION and waits for ready
// exits on its first read.
TEST_F(McuTest, ResetClocksAreMsi4MHzAndTheFirstMsiReadyWaitPassesAtOnce) {
  EXPECT_EQ(mcu.rcc().sysclkHz(), 4'000'000u);
  EXPECT_EQ(mcu.hclkHz(), 4'000'000u);
  EXPECT_EQ(mcu.rcc().pclk1Hz(), 4'000'000u);
  EXPECT_EQ(mcu.rcc().pclk2Hz(), 4'000'000u);
  set(RCC_CR, 1u);  // MSION again, as SystemInit does
  EXPECT_EQ(rd(RCC_CR) & 2u, 2u);
}

// The PLL runs from 4 MHz MSI with N 40 and R 2, so 4 × 40 / 2 = 80 MHz on the R output; lock and
// the SW to SWS switch are both delayed, not immediate.
TEST_F(McuTest, PllLocksAfterItsLockTimeAndTheSwitchTakesCycles) {
  // Four wait states is the setting the latency table accepts at 80 MHz; without it the switch at
  // the end of this test faults, as the zero wait state test shows.
  wr(FLASH_ACR, 4);
  wr(RCC_PLLCFGR, 1u | (40u << 8) | (1u << 24));  // MSI, M 1, N 40, R 2, R output on
  set(RCC_CR, 1u << 24);
  EXPECT_EQ(rd(RCC_CR) & (1u << 25), 0u) << "PLLRDY must not rise at once";
  // The returned lock time must fall between 10 and 50 µs after PLLON.
  const Picoseconds lock = waitFor(RCC_CR, 1u << 25, 1u << 25, 1 * kMicrosecond);
  EXPECT_GE(lock, 10 * kMicrosecond);
  EXPECT_LE(lock, 50 * kMicrosecond);
  EXPECT_EQ(mcu.rcc().pllRHz(), 80'000'000u);
  EXPECT_EQ(mcu.hclkHz(), 4'000'000u) << "still on MSI until the switch";

  // SW = 3 selects the PLL; the SWS field (mask 0xC) reads 0xC only once the switch has happened,
  // and HCLK stays at 4 MHz until then.
  wr(RCC_CFGR, 3u);
  EXPECT_EQ(rd(RCC_CFGR) & 0xCu, 0u) << "SWS follows SW only some cycles later";
  EXPECT_EQ(mcu.hclkHz(), 4'000'000u);
  const Picoseconds sw = waitFor(RCC_CFGR, 0xCu, 0xCu, 10 * vboard::kNanosecond);
  EXPECT_GT(sw, 0u);
  EXPECT_LT(sw, 5 * kMicrosecond);
  EXPECT_EQ(mcu.hclkHz(), 80'000'000u);
  EXPECT_TRUE(notes(Severity::Fault).empty()) << trace.firstFault();
}

// Both conditions are required: PLLRDY alone is not enough, and the switch request stays waiting
// rather than being dropped.
TEST_F(McuTest, SwitchToPllWaitsForLockAndForTheROutput) {
  wr(FLASH_ACR, 4);
  wr(RCC_PLLCFGR, 1u | (40u << 8));  // R output left disabled
  set(RCC_CR, 1u << 24);
  wr(RCC_CFGR, 3u);
  run(vboard::milliseconds(1));
  EXPECT_EQ(rd(RCC_CR) & (1u << 25), 1u << 25);
  EXPECT_EQ(rd(RCC_CFGR) & 0xCu, 0u) << "no switch to a PLL whose R output is off";
  EXPECT_EQ(mcu.rcc().sysclkHz(), 4'000'000u);
  set(RCC_PLLCFGR, 1u << 24);
  run(5 * kMicrosecond);
  EXPECT_EQ(rd(RCC_CFGR) & 0xCu, 0xCu);
  EXPECT_EQ(mcu.hclkHz(), 80'000'000u);
}

TEST_F(McuTest, PrescalersDivideTheBusesAndUsart2FollowsItsKernelSelection) {
  clockTo80MHz();
  // From 80 MHz, HPRE /2 gives HCLK 40 MHz; the APB1 /2 and APB2 /4 prescalers then divide HCLK,
  // giving 20 MHz and 10 MHz.
  wr(RCC_CFGR, rd(RCC_CFGR) | (0x8u << 4) | (0x4u << 8) | (0x5u << 11));  // /2, /2, /4
  EXPECT_EQ(mcu.hclkHz(), 40'000'000u);
  EXPECT_EQ(mcu.rcc().pclk1Hz(), 20'000'000u);
  EXPECT_EQ(mcu.rcc().pclk2Hz(), 10'000'000u);
  EXPECT_EQ(mcu.rcc().usart2KernelHz(), 20'000'000u);  // PCLK1 at reset
  // Setting bit 2 of CCIPR moves the USART2 kernel clock from PCLK1 to SYSCLK, which the
  // prescalers do not divide.
  wr(RCC_CCIPR, 1u << 2);
  EXPECT_EQ(mcu.rcc().usart2KernelHz(), 80'000'000u);  // SYSCLK
}

// The GPIOA clock is off, so the write is dropped and reported once as a warning; the test then
// proves that no value landed.
TEST_F(McuTest, AccessWithItsBusClockOffIsIgnoredWithAWarning) {
  wr(GPIOA + ODR, 0x10);
  EXPECT_EQ(notes(Severity::Warning).size(), 1u);
  wr(RCC_AHB2ENR, 1u);
  EXPECT_EQ(rd(GPIOA + ODR), 0u) << "the write without clock must not have landed";
  wr(GPIOA + ODR, 0x10);
  EXPECT_EQ(rd(GPIOA + ODR), 0x10u);
  EXPECT_EQ(rd(RCC_AHB2ENR), 1u) << "enable bits read back as written";
}

// No FLASH_ACR write, so the reset latency is in force. Locking the PLL alone must not fault; only
// running at 80 MHz does, with a message that mentions wait states.
TEST_F(McuTest, EightyMegahertzWithZeroWaitStatesIsAFault) {
  wr(RCC_PLLCFGR, 1u | (40u << 8) | (1u << 24));
  set(RCC_CR, 1u << 24);
  waitFor(RCC_CR, 1u << 25, 1u << 25);
  EXPECT_FALSE(trace.faulted());
  wr(RCC_CFGR, 3u);
  run(5 * kMicrosecond);
  ASSERT_TRUE(trace.faulted());
  EXPECT_NE(trace.firstFault().find("wait states"), std::string::npos) << trace.firstFault();
}

// One case of the flash latency rule: the latency in wait states, the voltage range code, and the
// HPRE code (0 undivided, 8 is /2, 9 is /4) applied to the 80 MHz PLL.
struct LatencyCase {
  unsigned latency;
  unsigned vos;  // PWR_CR1.VOS code: 1 range 1, 2 range 2
  unsigned hpre;
  bool fault;  // at PLL 80 MHz divided by the AHB prescaler
};

class FlashLatency : public McuTest, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(FlashLatency, HclkAgainstLatencyAndVoltageRange) {
  const LatencyCase c = GetParam();
  // PWR_CR1 is clocked by this bit; without it the VOS write below would be ignored and the
  // default range used.
  wr(RCC_APB1ENR1, 1u << 28);
  wr(FLASH_ACR, c.latency);
  // Only the two VOS bits (9 and 10) are replaced, so the rest of the PWR_CR1 reset value is kept.
  wr(PWR_CR1, (rd(PWR_CR1) & ~(3u << 9)) | (c.vos << 9));
  // HPRE is set before SW, so HCLK is already divided when the switch happens; the later OR keeps
  // it while adding SW = 3.
  wr(RCC_CFGR, c.hpre << 4);
  wr(RCC_PLLCFGR, 1u | (40u << 8) | (1u << 24));
  set(RCC_CR, 1u << 24);
  waitFor(RCC_CR, 1u << 25, 1u << 25);
  wr(RCC_CFGR, rd(RCC_CFGR) | 3u);
  run(5 * kMicrosecond);
  EXPECT_EQ(trace.faulted(), c.fault) << trace.firstFault();
}

INSTANTIATE_TEST_SUITE_P(Stm32l476, FlashLatency,
                         ::testing::Values(LatencyCase{4, 1, 0, false},   // 80 MHz, 4 WS
                                           LatencyCase{3, 1, 0, true},    // 80 MHz, 3 WS
                                           LatencyCase{1, 1, 8, true},    // 40 MHz, 1 WS
                                           LatencyCase{2, 1, 8, false},   // 40 MHz, 2 WS
                                           LatencyCase{4, 2, 9, false},   // 20 MHz, range 2
                                           LatencyCase{4, 2, 8, true}));  // 40 MHz, range 2

// The fault is checked right after the write with no run in between, so lowering the latency to 2
// wait states at 80 MHz is caught on the write itself.
TEST_F(McuTest, LoweringTheLatencyUnderARunningFastClockIsAFault) {
  clockTo80MHz();
  EXPECT_FALSE(trace.faulted());
  wr(FLASH_ACR, (rd(FLASH_ACR) & ~7u) | 2u);
  EXPECT_TRUE(trace.faulted());
}

}  // namespace
}  // namespace mcutest
