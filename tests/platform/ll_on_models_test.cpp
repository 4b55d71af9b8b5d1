// The platform layer's operations running against the STM32L476 models: the
// registers they leave, the clock frequencies they derive, and the waits they
// make on the virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "vboard/core/clock.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/stm32l476.h"

// After the models: the register map's instance macros (SysTick, RCC, ...)
// would rewrite the models' own names.
#include "platform/ll.h"

// Normally the firmware's system module defines it.
extern "C" uint32_t SystemCoreClock;
// Starts at 4 MHz, the MSI rate after reset. The fixture resets it for each test, and
// LL_SetSystemCoreClock changes it as the clock tree moves.
uint32_t SystemCoreClock = 4000000U;

namespace {

using vboard::Picoseconds;

// Connects the platform's host port to a bare MCU model. Each access costs a
// few HCLK cycles, so busy-waits move virtual time as they would on the board.
class LlOnModels : public ::testing::Test {
 protected:
  // Saves the installed port and routes every access, idle and spin wait of the layer to this
  // fixture's bus. The destructor restores the saved port, so no test's callbacks outlive its
  // fixture.
  LlOnModels() : mcu(clock, trace), saved_(platform_port) {
    platform_port = {this, &LlOnModels::read, &LlOnModels::write, &LlOnModels::idle,
                     &LlOnModels::spinWait};
    SystemCoreClock = 4000000U;  // the value the start-up leaves
  }
  ~LlOnModels() override { platform_port = saved_; }

  // Reads the bus directly, bypassing the port, so the test's own checks spend no virtual time.
  std::uint32_t rd(std::uint32_t address, unsigned size = 4) {
    return mcu.bus().read(address, size);
  }

  // The clock tree of the firmware: 80 MHz from the MSI through the PLL.
  void clock_to_80mhz() {
    LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_PWR);
    LL_RCC_MSI_Enable();
    // Each poll is a port read that spends 4 HCLK cycles. The loop therefore moves virtual time
    // forward and throws past the limit if the ready bit never comes.
    while (LL_RCC_MSI_IsReady() != 1U) {
    }
    // Flash wait states and voltage scale 1 are set before SYSCLK moves to the PLL.
    LL_FLASH_SetLatency(LL_FLASH_LATENCY_4);
    LL_PWR_SetRegulVoltageScaling(LL_PWR_REGU_VOLTAGE_SCALE1);
    // From the 4 MHz MSI: 4 / 1 (M) × 40 (N) / 2 (R) = 80 MHz.
    LL_RCC_PLL_ConfigDomain_SYS(LL_RCC_PLLSOURCE_MSI, LL_RCC_PLLM_DIV_1, 40, LL_RCC_PLLR_DIV_2);
    LL_RCC_PLL_Enable();
    LL_RCC_PLL_EnableDomain_SYS();
    while (LL_RCC_PLL_IsReady() != 1U) {
    }
    LL_RCC_SetAHBPrescaler(LL_RCC_SYSCLK_DIV_1);
    LL_RCC_SetSysClkSource(LL_RCC_SYS_CLKSOURCE_PLL);
    while (LL_RCC_GetSysClkSource() != LL_RCC_SYS_CLKSOURCE_STATUS_PLL) {
    }
    LL_RCC_SetAPB1Prescaler(LL_RCC_APB1_DIV_1);
    LL_RCC_SetAPB2Prescaler(LL_RCC_APB2_DIV_1);
    // Keeps SystemCoreClock equal to the new HCLK for later HCLK-based calculations.
    LL_SetSystemCoreClock(80000000U);
  }

  // 115200 baud, 8 data bits, no parity, one stop bit, both directions, 16x oversampling.
  LL_USART_InitTypeDef console_115200() {
    LL_USART_InitTypeDef init = {};
    init.BaudRate = 115200;
    init.DataWidth = LL_USART_DATAWIDTH_8B;
    init.StopBits = LL_USART_STOPBITS_1;
    init.Parity = LL_USART_PARITY_NONE;
    init.TransferDirection = LL_USART_DIRECTION_TX_RX;
    init.HardwareFlowControl = LL_USART_HWCONTROL_NONE;
    init.OverSampling = LL_USART_OVERSAMPLING_16;
    return init;
  }

  vboard::VirtualClock clock;
  vboard::Trace trace;
  vboard::mcu::Stm32l476 mcu;
  Picoseconds limit = vboard::milliseconds(50);  // a wait that never ends fails the test

 private:
  void spend() {
    // Four HCLK cycles per access at the current rate: 1 µs at 4 MHz, 50 ns at 80 MHz. The throw
    // ends any poll that would otherwise loop forever.
    clock.advanceTo(clock.now() + vboard::cyclesToTime(4, mcu.hclkHz()));
    if (clock.now() > limit) throw std::runtime_error("virtual time limit: a wait never ended");
  }
  static std::uint32_t read(void* self, std::uint32_t address, std::uint32_t size) {
    auto* t = static_cast<LlOnModels*>(self);
    t->spend();
    return t->mcu.bus().read(address, size);
  }
  static void write(void* self, std::uint32_t address, std::uint32_t size, std::uint32_t value) {
    auto* t = static_cast<LlOnModels*>(self);
    t->spend();
    t->mcu.bus().write(address, size, value);
  }
  static void idle(void* self) { static_cast<LlOnModels*>(self)->spend(); }
  static void spinWait(void*) {}  // each turn's read costs its time

  platform_host_port saved_{};
};

// From 80 MHz, APB prescalers /4 and /2 give 20 MHz and 40 MHz. The layer's figures must equal
// what the RCC model derives from the same registers.
TEST_F(LlOnModels, ClockFrequenciesFollowTheRegisters) {
  EXPECT_EQ(LL_RCC_GetSystemClockFreq(), 4000000u) << "MSI range 6 after reset";
  clock_to_80mhz();
  const std::uint32_t sysclk = LL_RCC_GetSystemClockFreq();
  EXPECT_EQ(sysclk, 80000000u);
  EXPECT_EQ(sysclk, mcu.rcc().sysclkHz()) << "the layer and the model agree";
  LL_RCC_SetAPB1Prescaler(LL_RCC_APB1_DIV_4);
  LL_RCC_SetAPB2Prescaler(LL_RCC_APB2_DIV_2);
  const std::uint32_t hclk = LL_RCC_GetHCLKClockFreq(sysclk);
  EXPECT_EQ(LL_RCC_GetPCLK1ClockFreq(hclk), 20000000u);
  EXPECT_EQ(LL_RCC_GetPCLK2ClockFreq(hclk), 40000000u);
  EXPECT_EQ(LL_RCC_GetPCLK1ClockFreq(hclk), mcu.rcc().pclk1Hz());
  EXPECT_EQ(LL_RCC_GetPCLK2ClockFreq(hclk), mcu.rcc().pclk2Hz());
}

// The divider comes from the USART2 kernel clock, wherever that is taken from:
// HCLK is what SystemCoreClock says, the rest follows from the prescalers.
TEST_F(LlOnModels, UsartDividerFromTheKernelClock) {
  // BRR is the kernel clock over the baud rate, rounded to nearest at 16x oversampling. 4 000 000
  // / 115200 = 34.7 gives 35, 80 MHz gives 694.4 → 694, and 40 MHz gives 347.2 → 347. With SYSCLK
  // as source the APB1 divider has no effect, so that case gives 694 again.
  const struct {
    const char* what;
    bool pll;
    std::uint32_t apb1;
    std::uint32_t source;
    std::uint32_t brr;
  } cases[] = {
      {"4 MHz MSI after reset", false, LL_RCC_APB1_DIV_1, LL_RCC_USART2_CLKSOURCE_PCLK1, 35},
      {"80 MHz PCLK1", true, LL_RCC_APB1_DIV_1, LL_RCC_USART2_CLKSOURCE_PCLK1, 694},
      {"40 MHz PCLK1", true, LL_RCC_APB1_DIV_2, LL_RCC_USART2_CLKSOURCE_PCLK1, 347},
      {"SYSCLK, PCLK1 divided", true, LL_RCC_APB1_DIV_2, LL_RCC_USART2_CLKSOURCE_SYSCLK, 694},
  };
  // In this order: the reset clock first, then the PLL stays on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Init refuses an enabled USART (see the refusal test), so each case starts with it disabled.
    LL_USART_Disable(USART2);
    // Only the first PLL case runs the setup; later cases find the PLL already selected.
    if (c.pll && LL_RCC_GetSysClkSource() != LL_RCC_SYS_CLKSOURCE_STATUS_PLL) clock_to_80mhz();
    LL_RCC_SetAPB1Prescaler(c.apb1);
    LL_RCC_SetUSARTClockSource(c.source);
    LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_USART2);
    const LL_USART_InitTypeDef init = console_115200();
    if (!c.pll) {
      ASSERT_EQ(LL_RCC_GetSysClkSource(), LL_RCC_SYS_CLKSOURCE_STATUS_MSI);
    }
    EXPECT_EQ(LL_USART_Init(USART2, &init), SUCCESS);
    EXPECT_EQ(rd(USART2_BASE + 0x0C), c.brr);
    // The mask also covers bit 0, the enable bit, which must read 0 because Init configures the
    // USART without switching it on.
    EXPECT_EQ(rd(USART2_BASE + 0x00) & 0x1000960Du, 0x0000000Cu) << "8N1, TX and RX, x16";
  }
}

// With HCLK = SYSCLK / 2 (SystemCoreClock kept true), SYSCLK is twice HCLK.
TEST_F(LlOnModels, UsartDividerThroughTheAhbPrescaler) {
  clock_to_80mhz();
  // HCLK becomes 40 MHz and SystemCoreClock is set to match, while SYSCLK stays at 80 MHz. The
  // SYSCLK source therefore gives 694, and PCLK1 (HCLK / 1) gives 40 000 000 / 115200 → 347.
  LL_RCC_SetAHBPrescaler(LL_RCC_SYSCLK_DIV_2);
  LL_SetSystemCoreClock(40000000U);
  LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_USART2);
  const LL_USART_InitTypeDef init = console_115200();
  for (const auto& [source, brr] : {std::pair{LL_RCC_USART2_CLKSOURCE_SYSCLK, 694u},
                                    std::pair{LL_RCC_USART2_CLKSOURCE_PCLK1, 347u}}) {
    LL_RCC_SetUSARTClockSource(source);
    ASSERT_EQ(LL_USART_Init(USART2, &init), SUCCESS);
    EXPECT_EQ(rd(USART2_BASE + 0x0C), brr);
  }
}

// Every refusal must leave BRR unchanged: at its reset 0 before the first success, and at 694 once
// that value is written.
TEST_F(LlOnModels, UsartInitRefusesAnEnabledUsartAndAnImpossibleRate) {
  clock_to_80mhz();
  LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_USART2);
  LL_USART_InitTypeDef init = console_115200();
  init.BaudRate = 80000000u / 8;  // divider 8: below the minimum of 16
  EXPECT_EQ(LL_USART_Init(USART2, &init), ERROR);
  EXPECT_EQ(rd(USART2_BASE + 0x0C), 0u) << "no divider written";
  init = console_115200();
  LL_RCC_SetUSARTClockSource(LL_RCC_USART2_CLKSOURCE_HSI);
  EXPECT_EQ(LL_USART_Init(USART2, &init), ERROR) << "HSI16 is off";
  EXPECT_EQ(rd(USART2_BASE + 0x0C), 0u);
  LL_RCC_SetUSARTClockSource(LL_RCC_USART2_CLKSOURCE_PCLK1);
  ASSERT_EQ(LL_USART_Init(USART2, &init), SUCCESS);
  // Once the USART is enabled, a new rate of 9600 is refused rather than written.
  LL_USART_Enable(USART2);
  init.BaudRate = 9600;
  EXPECT_EQ(LL_USART_Init(USART2, &init), ERROR);
  EXPECT_EQ(rd(USART2_BASE + 0x0C), 694u);
}

// LL_mDelay counts SysTick wraps: at least n and at most n + 1 periods.
TEST_F(LlOnModels, MillisecondDelayOnTheOneMillisecondTick) {
  clock_to_80mhz();
  // The reload is 80 000 000 / 1000 - 1 = 79999, one wrap per millisecond.
  LL_Init1msTick(80000000);
  EXPECT_EQ(rd(SysTick_BASE + 4), 79999u);
  EXPECT_EQ(rd(SysTick_BASE) & 0x7u, 0x5u) << "processor clock, enabled, no interrupt";
  for (std::uint32_t ms : {0u, 1u, 2u, 5u}) {
    const Picoseconds start = clock.now();
    LL_mDelay(ms);
    const Picoseconds took = clock.now() - start;
    EXPECT_GE(took, vboard::milliseconds(ms)) << ms << " ms";
    // The extra microsecond covers the port accesses of the wait itself. Even a 0 ms delay may
    // take up to one period.
    EXPECT_LE(took, vboard::milliseconds(ms + 1) + vboard::microseconds(1)) << ms << " ms";
  }
}

TEST_F(LlOnModels, GpioInitConfiguresEveryPinOfTheMask) {
  LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOA);
  LL_GPIO_InitTypeDef init = {};
  init.Pin = LL_GPIO_PIN_5 | LL_GPIO_PIN_6 | LL_GPIO_PIN_7;
  init.Mode = LL_GPIO_MODE_ALTERNATE;
  init.Speed = LL_GPIO_SPEED_FREQ_VERY_HIGH;
  init.Alternate = LL_GPIO_AF_5;
  ASSERT_EQ(LL_GPIO_Init(GPIOA, &init), SUCCESS);
  // MODER has two bits per pin, so PA5-7 sit at bits 10-15, and alternate (10) on each gives
  // 101010 = 0x2A. Very high speed (11) on each gives 0x3F. AFRL's four-bit fields for pins 5-7
  // fill bits 20-31, each holding 5.
  EXPECT_EQ((rd(GPIOA_BASE + 0x00) >> 10) & 0x3Fu, 0x2Au) << "PA5-7 alternate";
  EXPECT_EQ((rd(GPIOA_BASE + 0x08) >> 10) & 0x3Fu, 0x3Fu) << "PA5-7 very high speed";
  EXPECT_EQ(rd(GPIOA_BASE + 0x20) & 0xFFF00000u, 0x55500000u) << "PA5-7 AF5";
  EXPECT_EQ(rd(GPIOA_BASE + 0x20) & 0x000FFFFFu, 0u) << "other pins' functions untouched";

  init.Pin = LL_GPIO_PIN_9;
  // 16 does not fit the four-bit function field, so Init refuses and PA9's mode bits stay at their
  // reset 11.
  init.Alternate = 16;  // not a function number
  EXPECT_EQ(LL_GPIO_Init(GPIOA, &init), ERROR);
  EXPECT_EQ((rd(GPIOA_BASE + 0x00) >> 18) & 0x3u, 0x3u) << "PA9 left in analog mode";
}

TEST_F(LlOnModels, OutputPinWritesTouchOnlyTheirPins) {
  LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOA);
  LL_GPIO_SetOutputPin(GPIOA, LL_GPIO_PIN_4 | LL_GPIO_PIN_8 | LL_GPIO_PIN_0);
  LL_GPIO_ResetOutputPin(GPIOA, LL_GPIO_PIN_8);
  // Setting pins 0, 4 and 8 and then resetting 8 leaves ODR at 0x011. Setting 8 again gives 0x111
  // with 0 and 4 still set.
  EXPECT_EQ(rd(GPIOA_BASE + 0x14), 0x0011u);
  LL_GPIO_SetOutputPin(GPIOA, LL_GPIO_PIN_8);
  EXPECT_EQ(rd(GPIOA_BASE + 0x14), 0x0111u);
}

TEST_F(LlOnModels, SpiInitWritesTheLinkAndLeavesTheRxThresholdAlone) {
  LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_SPI1);
  const std::uint32_t cr2_reset = rd(SPI1_BASE + 0x04);
  LL_SPI_InitTypeDef init = {};
  init.TransferDirection = LL_SPI_FULL_DUPLEX;
  init.Mode = LL_SPI_MODE_MASTER;
  init.DataWidth = LL_SPI_DATAWIDTH_8BIT;
  init.NSS = LL_SPI_NSS_SOFT;
  init.BaudRate = LL_SPI_BAUDRATEPRESCALER_DIV16;
  init.CRCPoly = 9;
  ASSERT_EQ(LL_SPI_Init(SPI1, &init), SUCCESS);
  // 0x031C breaks down as SSI and SSM (0x300), BR = 011 for /16 (0x18) and MSTR (0x4).
  EXPECT_EQ(rd(SPI1_BASE + 0x00), 0x031Cu) << "master, SSI, SSM, /16, mode 0, MSB first";
  // DS is bits 8-11, 0111 for 8-bit frames, and bit 2 (SSOE) stays 0.
  EXPECT_EQ(rd(SPI1_BASE + 0x04) & 0x0F04u, 0x0700u) << "8-bit frames, no NSS output";
  EXPECT_EQ(rd(SPI1_BASE + 0x04) & SPI_CR2_FRXTH, cr2_reset & SPI_CR2_FRXTH);
  EXPECT_EQ(rd(SPI1_BASE + 0x10), 7u) << "CRC polynomial untouched with CRC off";

  LL_SPI_Enable(SPI1);
  init.BaudRate = LL_SPI_BAUDRATEPRESCALER_DIV2;
  // With SPI1 enabled, a new prescaler is refused and BR keeps /16.
  EXPECT_EQ(LL_SPI_Init(SPI1, &init), ERROR);
  EXPECT_EQ(rd(SPI1_BASE + 0x00) & SPI_CR1_BR, LL_SPI_BAUDRATEPRESCALER_DIV16);
}

TEST_F(LlOnModels, RadioLineRoutingAndAcknowledge) {
  LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_SYSCFG);
  LL_SYSCFG_SetEXTISource(LL_SYSCFG_EXTI_PORTC, LL_SYSCFG_EXTI_LINE1);
  LL_SYSCFG_SetEXTISource(LL_SYSCFG_EXTI_PORTB, LL_SYSCFG_EXTI_LINE0);
  EXPECT_EQ(rd(SYSCFG_BASE + 0x08) & 0xFFu, 0x21u) << "line 0 on port B, line 1 kept on C";

  LL_EXTI_InitTypeDef init = {};
  init.Line_0_31 = LL_EXTI_LINE_0;
  init.LineCommand = ENABLE;
  init.Mode = LL_EXTI_MODE_IT;
  init.Trigger = LL_EXTI_TRIGGER_FALLING;
  ASSERT_EQ(LL_EXTI_Init(&init), SUCCESS);
  EXPECT_EQ(rd(EXTI_BASE + 0x00) & 1u, 1u) << "interrupt unmasked";
  EXPECT_EQ(rd(EXTI_BASE + 0x04) & 1u, 0u) << "event masked";
  EXPECT_EQ(rd(EXTI_BASE + 0x08) & 1u, 0u) << "no rising trigger";
  EXPECT_EQ(rd(EXTI_BASE + 0x0C) & 1u, 1u) << "falling trigger";

  // Two lines pending: acknowledging line 0 must not lose line 1.
  mcu.bus().write(EXTI_BASE + 0x00, 4, 0x3u);
  mcu.bus().write(EXTI_BASE + 0x10, 4, 0x3u);  // software triggers
  ASSERT_EQ(LL_EXTI_IsActiveFlag_0_31(LL_EXTI_LINE_0), 1u);
  // PR1 is write-1-to-clear, so this must write bit 0 alone. A read-modify-write would also write
  // back bit 1 and clear it.
  LL_EXTI_ClearFlag_0_31(LL_EXTI_LINE_0);
  EXPECT_EQ(LL_EXTI_IsActiveFlag_0_31(LL_EXTI_LINE_0), 0u);
  EXPECT_EQ(LL_EXTI_IsActiveFlag_0_31(LL_EXTI_LINE_1), 1u);
}

TEST_F(LlOnModels, PriorityGroupingAndPriorities) {
  NVIC_SetPriorityGrouping(3);
  EXPECT_EQ(NVIC_GetPriorityGrouping(), 3u);
  // PRIGROUP is AIRCR bits 8-10.
  EXPECT_EQ((rd(SCB_BASE + 0x0C) >> 8) & 7u, 3u);
  NVIC_SetPriority(SysTick_IRQn, 7);
  NVIC_SetPriority(EXTI0_IRQn, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), 0, 0));
  NVIC_SetPriority(PendSV_IRQn, 15);
  // Priorities use the high nibble of each byte, so 7 reads 0x70 and 15 reads 0xF0. SysTick and
  // PendSV sit one byte apart, so setting one must not spoil the other.
  EXPECT_EQ(rd(0xE000ED23, 1), 0x70u) << "SysTick's priority byte";
  EXPECT_EQ(rd(0xE000ED22, 1), 0xF0u) << "PendSV's byte, its neighbour";
  // EXTI0 is IRQ 6, whose byte is at 0xE000E400 + 6. Group 3 with priorities 0 and 0 encodes to 0.
  EXPECT_EQ(rd(0xE000E406, 1), 0x00u) << "EXTI0's priority byte";
  EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 7u);
  NVIC_EnableIRQ(EXTI0_IRQn);
  NVIC_EnableIRQ(USART2_IRQn);
  EXPECT_EQ(rd(0xE000E100), 1u << 6) << "ISER0: EXTI0 only";
  // USART2 is IRQ 38, which is bit 6 of the second enable word.
  EXPECT_EQ(rd(0xE000E104), 1u << (38 - 32)) << "ISER1: USART2";
  NVIC_DisableIRQ(USART2_IRQn);
  EXPECT_EQ(NVIC_GetEnableIRQ(USART2_IRQn), 0u);
  EXPECT_EQ(NVIC_GetEnableIRQ(EXTI0_IRQn), 1u);
}

// Pre-emption gets min(7 - group, 4) bits and the sub-priority gets what remains of four. Group 4
// splits 3 and 1, so 5 << 1 | 1 = 11. Group 5 splits 2 and 2, so 3 << 2 | 1 = 13. Group 0 gives
// all four bits to pre-emption, so 20 is cut to 20 & 0xF = 4.
TEST(NvicEncodePriority, SplitsPreemptionAndSubPriorityByGroup) {
  const struct {
    std::uint32_t group, preempt, sub, encoded;
  } cases[] = {
      {3, 7, 0, 7},    // 4 pre-emption bits
      {3, 0, 0, 0},    //
      {3, 15, 3, 15},  // sub-priority has no bits: ignored
      {4, 5, 1, 11},   // 3 + 1
      {5, 3, 1, 13},   // 2 + 2
      {7, 1, 5, 5},    // 0 + 4: pre-emption ignored
      {0, 20, 0, 4},   // values wider than their field are cut
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NVIC_EncodePriority(c.group, c.preempt, c.sub), c.encoded)
        << "group " << c.group << " preempt " << c.preempt << " sub " << c.sub;
  }
}

// Values the firmware passes, as its board documentation gives them.
TEST(LlConstants, ValuesTheFirmwareReliesOn) {
  const struct {
    const char* name;
    std::uint32_t value, expected;
  } constants[] = {
      {"LL_APB2_GRP1_PERIPH_SYSCFG", LL_APB2_GRP1_PERIPH_SYSCFG, 0x1},
      {"LL_APB2_GRP1_PERIPH_SPI1", LL_APB2_GRP1_PERIPH_SPI1, 0x1000},
      {"LL_APB1_GRP1_PERIPH_PWR", LL_APB1_GRP1_PERIPH_PWR, 0x10000000},
      {"LL_APB1_GRP1_PERIPH_USART2", LL_APB1_GRP1_PERIPH_USART2, 0x20000},
      {"LL_AHB2_GRP1_PERIPH_GPIOC", LL_AHB2_GRP1_PERIPH_GPIOC, 0x4},
      {"LL_SYSCFG_EXTI_LINE0", LL_SYSCFG_EXTI_LINE0, 0xF0000},
      {"LL_PWR_REGU_VOLTAGE_SCALE1", LL_PWR_REGU_VOLTAGE_SCALE1, 0x200},
      {"LL_RCC_SYS_CLKSOURCE_STATUS_PLL", LL_RCC_SYS_CLKSOURCE_STATUS_PLL, 0xC},
      {"LL_RCC_USART2_CLKSOURCE_PCLK1", LL_RCC_USART2_CLKSOURCE_PCLK1, 0xC0000},
      {"LL_SPI_MODE_MASTER", LL_SPI_MODE_MASTER, 0x104},
      {"LL_SPI_DATAWIDTH_8BIT", LL_SPI_DATAWIDTH_8BIT, 0x700},
      {"LL_SPI_NSS_SOFT", LL_SPI_NSS_SOFT, 0x200},
      {"LL_SPI_BAUDRATEPRESCALER_DIV16", LL_SPI_BAUDRATEPRESCALER_DIV16, 0x18},
      {"LL_SPI_RX_FIFO_TH_QUARTER", LL_SPI_RX_FIFO_TH_QUARTER, 0x1000},
      {"LL_USART_DIRECTION_TX_RX", LL_USART_DIRECTION_TX_RX, 0xC},
      {"LL_EXTI_TRIGGER_FALLING", LL_EXTI_TRIGGER_FALLING, 2},
  };
  for (const auto& c : constants) EXPECT_EQ(c.value, c.expected) << c.name;
}

}  // namespace
