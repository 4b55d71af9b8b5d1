// Helpers for running the firmware's board support on the virtual board:
// its own set-up functions called one by one (partial boots), a debugger's
// view of the registers, and filters over the trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "vboard/world/simulation.h"

// The host port's layout: the firmware's idle loop goes through it.
#ifndef PLATFORM_HOST
#define PLATFORM_HOST 1
#endif
#include "platform/include/platform/mmio.h"

namespace bsp {

using vboard::Picoseconds;
using vboard::Simulation;

// Register addresses (debugger's view).
constexpr std::uint32_t RCC_CFGR = 0x40021008, RCC_PLLCFGR = 0x4002100C, RCC_AHB2ENR = 0x4002104C,
                        RCC_APB1ENR1 = 0x40021058, RCC_APB2ENR = 0x40021060, RCC_CCIPR = 0x40021088;
constexpr std::uint32_t FLASH_ACR = 0x40022000, PWR_CR1 = 0x40007000;
constexpr std::uint32_t GPIOA = 0x48000000, GPIOB = 0x48000400, GPIOC = 0x48000800;
constexpr std::uint32_t MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C, ODR = 0x14,
                        AFRL = 0x20;
constexpr std::uint32_t SYSCFG_EXTICR1 = 0x40010008;
constexpr std::uint32_t EXTI_IMR1 = 0x40010400, EXTI_EMR1 = 0x40010404, EXTI_RTSR1 = 0x40010408,
                        EXTI_FTSR1 = 0x4001040C, EXTI_PR1 = 0x40010414;
constexpr std::uint32_t SPI1_CR1 = 0x40013000, SPI1_CR2 = 0x40013004;
constexpr std::uint32_t USART2_CR1 = 0x40004400, USART2_CR2 = 0x40004404, USART2_CR3 = 0x40004408,
                        USART2_BRR = 0x4000440C;
constexpr std::uint32_t SYST_RVR = 0xE000E014, NVIC_ISER0 = 0xE000E100, SCB_AIRCR = 0xE000ED0C,
                        SCB_SHPR3 = 0xE000ED20;

constexpr int kSysTick = 15;
constexpr int kExti0 = 16 + 6;

// The firmware's board-support entry points, looked up before the run
// (a missing symbol must fail the test, not the coroutine).
struct Firmware {
  explicit Firmware(Simulation& sim)
      : sim(sim),
        GPIO_init(get<void()>("GPIO_init")),
        SystemClock_Config_80M(get<void()>("SystemClock_Config_80M")),
        SPI1_Init(get<void()>("SPI1_Init")),
        USART2_Init(get<void()>("USART2_Init")),
        mySystick(get<void(unsigned)>("mySystick")),
        Delay_ms(get<void(std::uint32_t)>("LL_mDelay")),
        UART_SendStr(get<void(const char*)>("UART_SendStr")),
        Init_Transceiver(get<void()>("Init_Transceiver")),
        SystemCoreClock(sim.variable<std::uint32_t>("SystemCoreClock")),
        port(&sim.variable<platform_host_port>("platform_port")) {}

  template <typename Signature>
  Signature* get(const std::string& name) {
    auto* fn = sim.firmware().function<Signature>(name);
    if (fn == nullptr) throw std::runtime_error("the firmware has no function " + name);
    return fn;
  }

  // Steps 1 to 3 of main are inline platform calls with no symbol of their
  // own: a partial boot does them as a debugger would, with main's values
  // (SYSCFG and PWR bus clocks on, all four priority bits pre-emptive).
  // The full boot test shows that main does the same.
  void busClocksAndGrouping() {
    auto& bus = sim.board().mcu().bus();
    bus.write(RCC_APB2ENR, 4, bus.read(RCC_APB2ENR, 4) | 0x1u);
    bus.write(RCC_APB1ENR1, 4, bus.read(RCC_APB1ENR1, 4) | 0x10000000u);
    bus.write(SCB_AIRCR, 4, 0x05FA0000u | (3u << 8));
  }

  // Boot steps 1 to 7 with the firmware's own functions for 4 to 7.
  void stepsOneToSeven() {
    busClocksAndGrouping();
    GPIO_init();
    SystemClock_Config_80M();
    SPI1_Init();
    USART2_Init();
  }

  // Step 18: the firmware's idle loop, through its own host port.
  [[noreturn]] void idleForever() {
    for (;;) port->idle(port->context);
  }

  // A busy-wait on the SysTick counter through the CPU (each read costs bus
  // cycles), to start the next step at a chosen phase of the time base.
  void spinUntilSysTickBelow(std::uint32_t value) {
    while (port->read(port->context, 0xE000E018u, 4) >= value) {
    }
  }
  void spinUntilSysTickAbove(std::uint32_t value) {
    while (port->read(port->context, 0xE000E018u, 4) <= value) {
    }
  }

  Simulation& sim;
  void (*GPIO_init)();
  void (*SystemClock_Config_80M)();
  void (*SPI1_Init)();
  void (*USART2_Init)();
  void (*mySystick)(unsigned);
  // Delay_ms is inline in the radio header and is exactly LL_mDelay.
  void (*Delay_ms)(std::uint32_t);
  void (*UART_SendStr)(const char*);
  void (*Init_Transceiver)();
  std::uint32_t& SystemCoreClock;
  platform_host_port* port;
};

inline std::uint32_t peek(Simulation& sim, std::uint32_t address) {
  return sim.board().mcu().bus().read(address, 4);
}
inline void poke(Simulation& sim, std::uint32_t address, std::uint32_t value) {
  sim.board().mcu().bus().write(address, 4, value);
}

// Times of the entries of one exception, in order.
inline std::vector<Picoseconds> entries(const vboard::Trace& trace, int exception) {
  std::vector<Picoseconds> out;
  for (const auto& e : trace.events()) {
    if (const auto* x = std::get_if<vboard::ExceptionEntry>(&e.data); x && x->number == exception) {
      out.push_back(e.t);
    }
  }
  return out;
}

// Edges of one net (pin edges must be on), as (time, level).
struct Edge {
  Picoseconds t;
  bool level;
};
inline std::vector<Edge> edges(const vboard::Trace& trace, const std::string& net) {
  std::vector<Edge> out;
  for (const auto& e : trace.events()) {
    if (const auto* p = std::get_if<vboard::PinEdge>(&e.data); p && p->net == net) {
      out.push_back({e.t, p->level});
    }
  }
  return out;
}

// Times of the console characters.
inline std::vector<Picoseconds> consoleTimes(const vboard::Trace& trace) {
  std::vector<Picoseconds> out;
  for (const auto& e : trace.events()) {
    if (std::holds_alternative<vboard::ConsoleChar>(e.data)) out.push_back(e.t);
  }
  return out;
}

// One pin's configuration as the pin map wants it.
struct PinSetup {
  std::uint32_t port;
  unsigned pin;
  unsigned mode;   // 0 input, 1 output, 2 alternate
  unsigned pull;   // 0 none, 1 up
  unsigned speed;  // outputs and alternate pins only
  unsigned af;     // alternate pins only
  const char* what;
};

inline const std::vector<PinSetup>& pinMap() {
  static const std::vector<PinSetup> map = {
      {GPIOA, 2, 2, 0, 3, 7, "PA2 USART2 TX"},
      {GPIOA, 3, 2, 0, 3, 7, "PA3 USART2 RX"},
      {GPIOA, 4, 1, 0, 0, 0, "PA4 CSN"},
      {GPIOA, 5, 2, 0, 3, 5, "PA5 SPI1 SCK"},
      {GPIOA, 6, 2, 0, 3, 5, "PA6 SPI1 MISO"},
      {GPIOA, 7, 2, 0, 3, 5, "PA7 SPI1 MOSI"},
      {GPIOA, 8, 1, 0, 0, 0, "PA8 CE"},
      {GPIOB, 0, 0, 1, 0, 0, "PB0 IRQ"},
      {GPIOB, 13, 1, 0, 0, 0, "PB13 user LED"},
      {GPIOC, 10, 1, 0, 0, 0, "PC10 clock monitor"},
      {GPIOC, 13, 0, 0, 0, 0, "PC13 user button"},
  };
  return map;
}

// The board-support state the boot leaves whatever the transceiver does:
// clock tree, flash, regulator, pins, console, radio line, tick.
inline void expectBoardSupportState(Simulation& sim) {
  auto& mcu = sim.board().mcu();
  auto field = [&](std::uint32_t address, unsigned shift, unsigned bits) {
    return (peek(sim, address) >> shift) & ((1u << bits) - 1u);
  };

  // Clock tree: MSI / 1 x 40 / 2 on SYSCLK, every bus at 80 MHz, USART2 on PCLK1.
  EXPECT_EQ(sim.variable<std::uint32_t>("SystemCoreClock"), 80000000u);
  EXPECT_EQ(field(RCC_CFGR, 2, 2), 3u) << "SWS: SYSCLK from the PLL";
  EXPECT_EQ(field(RCC_CFGR, 4, 4), 0u) << "HPRE";
  EXPECT_EQ(field(RCC_CFGR, 8, 3), 0u) << "PPRE1";
  EXPECT_EQ(field(RCC_CFGR, 11, 3), 0u) << "PPRE2";
  EXPECT_EQ(field(RCC_PLLCFGR, 0, 2), 1u) << "PLLSRC MSI";
  EXPECT_EQ(field(RCC_PLLCFGR, 4, 3), 0u) << "PLLM /1";
  EXPECT_EQ(field(RCC_PLLCFGR, 8, 7), 40u) << "PLLN";
  EXPECT_EQ(field(RCC_PLLCFGR, 24, 1), 1u) << "PLLREN";
  EXPECT_EQ(field(RCC_PLLCFGR, 25, 2), 0u) << "PLLR /2";
  EXPECT_EQ(field(RCC_CCIPR, 2, 2), 0u) << "USART2SEL PCLK1";
  EXPECT_EQ(mcu.rcc().sysclkHz(), 80000000u);
  EXPECT_EQ(mcu.rcc().pclk1Hz(), 80000000u);
  EXPECT_EQ(mcu.rcc().pclk2Hz(), 80000000u);
  EXPECT_EQ(mcu.rcc().usart2KernelHz(), 80000000u);
  EXPECT_EQ(field(FLASH_ACR, 0, 3), 4u) << "flash wait states";
  EXPECT_EQ(field(PWR_CR1, 9, 2), 1u) << "VOS range 1";

  // Pins.
  for (const auto& p : pinMap()) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(field(p.port + MODER, 2 * p.pin, 2), p.mode);
    EXPECT_EQ(field(p.port + PUPDR, 2 * p.pin, 2), p.pull);
    if (p.mode != 0) {
      EXPECT_EQ(field(p.port + OSPEEDR, 2 * p.pin, 2), p.speed);
      EXPECT_EQ(field(p.port + OTYPER, p.pin, 1), 0u) << "push-pull";
    }
    if (p.mode == 2) {
      EXPECT_EQ(field(p.port + AFRL + 4 * (p.pin / 8), 4 * (p.pin % 8), 4), p.af);
    }
  }
  EXPECT_EQ(field(GPIOB + ODR, 13, 1), 0u) << "user LED low";
  EXPECT_EQ(field(GPIOC + ODR, 10, 1), 0u) << "clock monitor low";

  // SPI1: master, mode 0, MSB first, software slave select, PCLK2 / 16, 8-bit Motorola frames.
  const std::uint32_t cr1 = peek(sim, SPI1_CR1);
  EXPECT_EQ(cr1 & ~0x40u, 0x031Cu) << std::hex << "SPI1 CR1 " << cr1;
  EXPECT_EQ(peek(sim, SPI1_CR2) & 0x0F1Cu, 0x0700u) << "8-bit frames, Motorola, no SSOE/NSSP";
  EXPECT_EQ(mcu.spi1().sckPeriod(), vboard::nanoseconds(200)) << "5 MHz";

  // USART2: 115200 8N1 from 80 MHz, transmitter and receiver on, plain asynchronous.
  EXPECT_EQ(peek(sim, USART2_BRR), 694u);
  EXPECT_EQ(peek(sim, USART2_CR1), 0x0000000Du) << "UE, RE, TE; 8 bits, no parity, x16";
  EXPECT_EQ(peek(sim, USART2_CR2) & 0x00007800u, 0u) << "1 stop bit, no LIN, no clock";
  EXPECT_EQ(peek(sim, USART2_CR3) & 0x0000032Au, 0u) << "no IrDA, smartcard, half duplex, flow";

  // Radio line: PB0 on EXTI0, falling edge only, interrupt at priority 0.
  EXPECT_EQ(field(SYSCFG_EXTICR1, 0, 3), 1u) << "EXTI0 from port B";
  EXPECT_EQ(field(EXTI_IMR1, 0, 1), 1u);
  EXPECT_EQ(field(EXTI_EMR1, 0, 1), 0u);
  EXPECT_EQ(field(EXTI_FTSR1, 0, 1), 1u);
  EXPECT_EQ(field(EXTI_RTSR1, 0, 1), 0u);
  EXPECT_EQ(field(NVIC_ISER0, 6, 1), 1u) << "EXTI0 enabled";
  EXPECT_EQ(mcu.exceptions().priority(kExti0), 0u);

  // Tick: 8000000 cycles, processor clock, interrupt on, priority 7.
  EXPECT_EQ(peek(sim, SYST_RVR), 7999999u);
  EXPECT_EQ(mcu.sysTick().peekCtrl() & 0x7u, 0x7u);
  EXPECT_EQ(peek(sim, SCB_SHPR3) >> 24, 0x70u);
}

}  // namespace bsp
