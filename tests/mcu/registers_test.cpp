// The generic register device as the firmware meets it: narrow accesses reach
// only their lanes, write-1-to-clear bits, debugger reads without side
// effects, and a system reset that puts every model back.
#include "mcu_fixture.h"

namespace mcutest {
namespace {

using vboard::kMicrosecond;
using vboard::mcu::RegisterDevice;
using vboard::mcu::Stm32l476;

constexpr std::uint32_t kSsi = 1u << 8, kSsm = 1u << 9, kMstr = 1u << 2, kSpe = 1u << 6;

struct LaneCase {
  const char* name;
  std::uint32_t offset;  // from SPI1_CR1
  unsigned size;
  std::uint32_t value;
  std::uint32_t expected;  // CR1 afterwards, starting from SSM | SSI
};

class SpiLanes : public McuTest, public ::testing::WithParamInterface<LaneCase> {};

TEST_P(SpiLanes, NarrowWriteToCr1TouchesOnlyItsLanes) {
  wr(RCC_APB2ENR, 1u << 12);
  wr(SPI1_CR1, kSsm | kSsi);
  wr(SPI1_CR1 + GetParam().offset, GetParam().value, GetParam().size);
  EXPECT_EQ(rd(SPI1_CR1), GetParam().expected);
  EXPECT_EQ(rd(SPI1_CR1 + 1, 1), GetParam().expected >> 8) << "a byte read of lane 1";
}

INSTANTIATE_TEST_SUITE_P(
    Cr1, SpiLanes,
    ::testing::Values(LaneCase{"ByteLane0KeepsSsmAndSsi", 0, 1, 0x1C, 0x031C},
                      LaneCase{"ByteLane1LeavesBits0To7", 1, 1, 0x02, 0x0200},
                      LaneCase{"HalfWordReplacesBothLanes", 0, 2, 0x0104, 0x0104},
                      LaneCase{"ReservedUpperHalfStoresNothing", 2, 2, 0xFFFF, 0x0300},
                      LaneCase{"WordWriteKeepsOnlyTheSixteenBits", 0, 4, 0xFFFF0044, 0x0044}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(McuTest, ByteWriteOfOneClearsOnlyThatPendingLineInItsLane) {
  wr(RCC_APB2ENR, 1u);
  wr(EXTI_SWIER1, (1u << 1) | (1u << 9));
  ASSERT_EQ(rd(EXTI_PR1) & 0xFFFFu, (1u << 1) | (1u << 9));
  wr(EXTI_PR1 + 1, 0x02, 1);  // lane 1, bit 1: line 9
  EXPECT_EQ(rd(EXTI_PR1) & 0xFFFFu, 1u << 1);
  EXPECT_EQ(rd(EXTI_SWIER1) & 0xFFFFu, 1u << 1) << "clearing a line clears its software trigger";
  wr(EXTI_SWIER1, 0);
  EXPECT_EQ(rd(EXTI_SWIER1) & 0xFFFFu, 1u << 1) << "a written 0 clears no software trigger";
}

TEST_F(McuTest, DebuggerReadsPopNoFifoAndClearNoFlag) {
  clockTo80MHz();
  wr(RCC_APB2ENR, 1u << 12);
  wr(SPI1_CR2, (7u << 8) | (1u << 12));  // 8-bit frames, RXNE at one byte
  wr(SPI1_CR1, kMstr | kSsm | kSsi | kSpe);
  for (int i = 0; i < 5; ++i) {  // the fifth frame finds the FIFO full: overrun
    wr(SPI1_DR, 0x10 + i, 1);
    run(kMicrosecond);
  }
  auto& bus = mcu.bus();
  const std::uint32_t sr = rd(SPI1_SR);
  ASSERT_TRUE(sr & (1u << 6)) << "overrun";
  ASSERT_EQ((sr >> 9) & 3u, 3u) << "RX FIFO full";
  EXPECT_EQ(rd(SPI1_DR, 1), 0x00u) << "no slave: MISO reads low";  // arms the OVR clear
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bus.peek(SPI1_DR, 1), 0x00u);
    EXPECT_EQ(bus.peek(SPI1_SR, 2).value_or(0) & (1u << 6), 1u << 6) << "OVR stays for a peek";
  }
  EXPECT_EQ((*bus.peek(SPI1_SR, 4) >> 9) & 3u, 3u) << "three bytes still in the FIFO";
  EXPECT_TRUE(rd(SPI1_SR) & (1u << 6));
  EXPECT_FALSE(rd(SPI1_SR) & (1u << 6)) << "the real read after DR clears OVR";
  EXPECT_EQ((rd(SPI1_SR) >> 9) & 3u, 3u);

  wr(SYST_RVR, 999);
  wr(SYST_CSR, 0x5);
  run(100 * kMicrosecond);
  EXPECT_TRUE(*bus.peek(SYST_CSR, 4) & (1u << 16));
  EXPECT_TRUE(rd(SYST_CSR) & (1u << 16)) << "a peek left COUNTFLAG set";
  EXPECT_FALSE(rd(SYST_CSR) & (1u << 16));
}

// Every declared register of every model at its reset value, read through
// the debugger's path (the bus clocks may be off after a reset).
void expectAllAtReset(Stm32l476& mcu, std::uint32_t rccCsrFlags) {
  const struct {
    const char* name;
    std::uint32_t base;
    RegisterDevice& device;
  } models[] = {
      {"RCC", Stm32l476::kRcc, mcu.rcc()},          {"FLASH", Stm32l476::kFlash, mcu.flash()},
      {"PWR", Stm32l476::kPwr, mcu.pwr()},          {"GPIOA", Stm32l476::kGpioA, mcu.gpio('A')},
      {"GPIOB", Stm32l476::kGpioB, mcu.gpio('B')},  {"GPIOC", Stm32l476::kGpioC, mcu.gpio('C')},
      {"SYSCFG", Stm32l476::kSyscfg, mcu.syscfg()}, {"EXTI", Stm32l476::kExti, mcu.exti()},
      {"SPI1", Stm32l476::kSpi1, mcu.spi1()},       {"USART2", Stm32l476::kUsart2, mcu.usart2()},
      {"SCS", Stm32l476::kScs, mcu.core()},
  };
  for (const auto& m : models) {
    for (const auto& r : m.device.registers()) {
      if (r.offset == 0x10 && m.name[0] == 'G') continue;  // IDR: the pins' levels
      std::uint32_t want = r.writeOnly ? 0 : r.reset;
      if (m.base == Stm32l476::kRcc && r.offset == 0x94) want |= rccCsrFlags;
      EXPECT_EQ(m.device.peek(r.offset, 4), want)
          << m.name << " +0x" << std::hex << r.offset << " after the reset";
    }
  }
}

TEST_F(McuTest, SystemResetRequestPutsEveryModelBackAndTellsTheFrontEnd) {
  int restarts = 0;
  mcu.onSystemReset([&] { ++restarts; });
  // A board in full flight: 80 MHz, pins routed, SPI mid-frame, a character
  // on the console, SysTick running, an interrupt pending and enabled.
  clockTo80MHz();
  wr(RCC_AHB2ENR, 0x7);
  wr(RCC_APB1ENR1, (1u << 17) | (1u << 28));
  wr(RCC_APB2ENR, (1u << 0) | (1u << 12));
  wr(GPIOA + MODER, 0xABFFA8AF);  // PA2, PA5-7 alternate
  wr(GPIOA + AFRL, 0x55500700);
  wr(SPI1_CR1, kMstr | kSsm | kSsi | kSpe | (7u << 3));
  wr(SPI1_DR, 0xA5, 1);
  wr(USART2_BRR, 694);
  wr(USART2_CR1, 0x9);
  wr(USART2_TDR, 'x');
  wr(SYST_RVR, 79999);
  wr(SYST_CSR, 0x7);
  wr(NVIC_ISER0, 1u << 6);
  wr(EXTI_IMR1, 0xFF820001);
  wr(EXTI_SWIER1, 1u);
  wr(SCB_AIRCR, 0x05FA0300);
  run(kMicrosecond);
  ASSERT_TRUE(mcu.exceptions().takeable());

  wr(SCB_AIRCR, 0x00000004);
  EXPECT_EQ(restarts, 0) << "without its key AIRCR ignores the request";
  wr(SCB_AIRCR, 0x05FA0004);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(mcu.systemResets(), 1u);

  expectAllAtReset(mcu, (1u << 28) | (1u << 26));
  EXPECT_EQ(mcu.hclkHz(), 4'000'000u) << "MSI at 4 MHz again";
  EXPECT_FALSE(mcu.exceptions().takeable());
  EXPECT_EQ(mcu.exceptions().priorityGrouping(), 0u);
  trace.clear();
  trace.setPinEdges(true);
  run(vboard::milliseconds(5));
  EXPECT_TRUE(edges("PA5").empty()) << "the frame in flight was dropped";
  EXPECT_TRUE(edges("PA2").empty()) << "the character in flight was cut";
  EXPECT_FALSE(mcu.exceptions().pending(kSysTick)) << "SysTick stopped";
}

// The supply's loss is a power-on reset: the backup domain goes too (no
// battery on the board) and the reset flags say power-on, not software.
TEST_F(McuTest, LosingTheSupplyResetsAsAtPowerOnAndTellsTheFrontEnd) {
  int restarts = 0;
  mcu.onSystemReset([&] { ++restarts; });
  constexpr std::uint32_t kRccBdcr = 0x40021090;
  clockTo80MHz();
  wr(kRccBdcr, 1u);  // LSEON
  ASSERT_EQ(rd(kRccBdcr) & 1u, 1u);
  mcu.setSupply(false);
  EXPECT_FALSE(mcu.powered());
  EXPECT_EQ(restarts, 1);
  expectAllAtReset(mcu, 0);
  EXPECT_EQ(mcu.hclkHz(), 4'000'000u);
  mcu.setSupply(true);
  EXPECT_TRUE(mcu.powered());
  EXPECT_EQ(restarts, 1) << "the core was told once, when it stopped";
}

}  // namespace
}  // namespace mcutest
