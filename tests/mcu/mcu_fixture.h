// A bare STM32L476 model on a virtual clock, driven at register level the
// way a firmware would, with addresses and bits from the reference manual.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/stm32l476.h"

namespace mcutest {

using vboard::Picoseconds;

// Register addresses.
constexpr std::uint32_t RCC_CR = 0x40021000, RCC_CFGR = 0x40021008, RCC_PLLCFGR = 0x4002100C,
                        RCC_AHB2ENR = 0x4002104C, RCC_APB1ENR1 = 0x40021058,
                        RCC_APB2ENR = 0x40021060, RCC_CCIPR = 0x40021088;
constexpr std::uint32_t FLASH_ACR = 0x40022000, PWR_CR1 = 0x40007000;
constexpr std::uint32_t GPIOA = 0x48000000, GPIOB = 0x48000400, GPIOC = 0x48000800;
constexpr std::uint32_t MODER = 0x00, OTYPER = 0x04, PUPDR = 0x0C, IDR = 0x10, ODR = 0x14,
                        BSRR = 0x18, LCKR = 0x1C, AFRL = 0x20, AFRH = 0x24, BRR = 0x28;
constexpr std::uint32_t SYSCFG_EXTICR1 = 0x40010008;
constexpr std::uint32_t EXTI_IMR1 = 0x40010400, EXTI_RTSR1 = 0x40010408, EXTI_FTSR1 = 0x4001040C,
                        EXTI_SWIER1 = 0x40010410, EXTI_PR1 = 0x40010414;
constexpr std::uint32_t SPI1_CR1 = 0x40013000, SPI1_CR2 = 0x40013004, SPI1_SR = 0x40013008,
                        SPI1_DR = 0x4001300C;
constexpr std::uint32_t USART2_CR1 = 0x40004400, USART2_CR2 = 0x40004404, USART2_BRR = 0x4000440C,
                        USART2_ISR = 0x4000441C, USART2_ICR = 0x40004420, USART2_TDR = 0x40004428;
constexpr std::uint32_t SYST_CSR = 0xE000E010, SYST_RVR = 0xE000E014, SYST_CVR = 0xE000E018;
constexpr std::uint32_t NVIC_ISER0 = 0xE000E100, NVIC_ICPR0 = 0xE000E280, NVIC_IPR = 0xE000E400;
constexpr std::uint32_t SCB_ICSR = 0xE000ED04, SCB_AIRCR = 0xE000ED0C, SCB_SHPR3 = 0xE000ED20;

constexpr int kExti0 = 16 + 6;
constexpr int kSysTick = 15;

class McuTest : public ::testing::Test {
 protected:
  McuTest() : mcu(clock, trace) { trace.setRecording(true); }

  std::uint32_t rd(std::uint32_t a, unsigned size = 4) { return mcu.bus().read(a, size); }
  void wr(std::uint32_t a, std::uint32_t v, unsigned size = 4) { mcu.bus().write(a, size, v); }
  // A debugger's read.
  std::uint32_t peek(std::uint32_t a, unsigned size = 4) {
    return mcu.bus().peek(a, size).value_or(0xDEADBEEF);
  }
  void set(std::uint32_t a, std::uint32_t bits) { wr(a, rd(a) | bits); }
  void clear(std::uint32_t a, std::uint32_t bits) { wr(a, rd(a) & ~bits); }
  void run(Picoseconds d) { clock.advanceTo(clock.now() + d); }

  // Polls a register until (value & mask) == want, advancing time by `step`
  // per poll, as a busy-wait would; returns the time it took.
  Picoseconds waitFor(std::uint32_t a, std::uint32_t mask, std::uint32_t want,
                      Picoseconds step = 100 * vboard::kNanosecond,
                      Picoseconds limit = vboard::milliseconds(10)) {
    const Picoseconds start = clock.now();
    while ((rd(a) & mask) != want) {
      if (clock.now() - start > limit) {
        ADD_FAILURE() << "timeout waiting on 0x" << std::hex << a;
        break;
      }
      run(step);
    }
    return clock.now() - start;
  }

  // MSI 4 MHz -> PLL (M 1, N 40, R 2) -> 80 MHz on every bus, 4 wait states
  // (`hclkHz` where the oscillators are off nominal).
  void clockTo80MHz(std::uint64_t hclkHz = 80'000'000) {
    wr(FLASH_ACR, (rd(FLASH_ACR) & ~7u) | 4u);
    wr(RCC_PLLCFGR, (1u << 0) | (0u << 4) | (40u << 8) | (0u << 25) | (1u << 24));
    set(RCC_CR, 1u << 24);
    waitFor(RCC_CR, 1u << 25, 1u << 25);
    wr(RCC_CFGR, (rd(RCC_CFGR) & ~3u) | 3u);
    waitFor(RCC_CFGR, 0xCu, 0xCu);
    ASSERT_EQ(mcu.hclkHz(), hclkHz);
  }

  std::vector<const vboard::TraceEvent*> notes(vboard::Severity s) const { return trace.select(s); }
  // Times and levels of the recorded edges of one net.
  std::vector<std::pair<Picoseconds, bool>> edges(const std::string& net) const {
    std::vector<std::pair<Picoseconds, bool>> out;
    for (const auto& e : trace.events()) {
      if (const auto* p = std::get_if<vboard::PinEdge>(&e.data); p && p->net == net) {
        out.emplace_back(e.t, p->level);
      }
    }
    return out;
  }

  vboard::VirtualClock clock;
  vboard::Trace trace;
  vboard::mcu::Stm32l476 mcu;
};

}  // namespace mcutest
