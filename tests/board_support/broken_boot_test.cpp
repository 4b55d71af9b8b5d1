// Boots broken the way they break on a bench, between the firmware's own
// steps (a debugger's register write, or steps run out of order): the board
// shows the symptom the silicon would show, and says why.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board_support.h"

namespace bsp {
namespace {

using vboard::milliseconds;
using vboard::native::NativeFrontEnd;

bool anyNoteContains(const vboard::Trace& trace, vboard::Severity severity,
                     const std::string& source, const std::string& text) {
  for (const auto* e : trace.select(severity)) {
    const auto& note = std::get<vboard::Note>(e->data);
    if (e->source == source && note.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// SPI1's pins left as plain GPIO inputs: the peripheral shifts its frames
// but no clock reaches the transceiver, which then never answers. The same
// boot without the fault is the control.
TEST(BrokenBoot, SpiPinsLeftInGpioModeGiveNoClockOnTheNet) {
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "PA5-PA7 in GPIO mode" : "control");
    Simulation sim;
    auto& trace = sim.board().trace();
    trace.setRecording(true);
    trace.setPinEdges(true);
    Firmware fw(sim);
    bool done = false;
    sim.cpu().setEntry([&] {
      fw.stepsOneToSeven();
      if (broken) poke(sim, GPIOA + MODER, peek(sim, GPIOA + MODER) & ~0x0000FC00u);
      fw.Init_Transceiver();
      done = true;
      fw.idleForever();
    });
    ASSERT_EQ(sim.runUntil(milliseconds(20)), NativeFrontEnd::Stop::TimeReached);
    ASSERT_TRUE(done);
    ASSERT_FALSE(trace.faulted()) << trace.firstFault();

    // The transactions are framed by CSN either way; only the wires differ.
    EXPECT_GT(sim.board().spi().count(), 0u);
    if (broken) {
      EXPECT_TRUE(edges(trace, "PA5").empty());
      EXPECT_TRUE(edges(trace, "PA7").empty());
      EXPECT_EQ(trace.console(), "The transceiver nRF24L01 is not responding.\r\n");
    } else {
      EXPECT_FALSE(edges(trace, "PA5").empty());
      EXPECT_EQ(trace.console(), "The transceiver nRF24L01 is on-line.\r\n");
    }
  }
}

// Printing before USART2_Init, with the USART's bus clock still off: TXE
// reads 0 for ever, so the first character never goes out. The bus says why.
TEST(BrokenBoot, ConsoleBeforeItsClockIsOnHangsSilently) {
  Simulation sim;
  auto& trace = sim.board().trace();
  trace.setRecording(true);
  Firmware fw(sim);
  bool returned = false;
  sim.cpu().setEntry([&] {
    fw.busClocksAndGrouping();
    fw.GPIO_init();
    fw.SystemClock_Config_80M();
    fw.SPI1_Init();
    fw.UART_SendStr("boot\r\n");  // out of order: before USART2_Init
    returned = true;
    fw.idleForever();
  });
  EXPECT_EQ(sim.runUntil(milliseconds(50)), NativeFrontEnd::Stop::TimeReached);
  EXPECT_FALSE(returned) << "the TXE wait cannot end without the USART's clock";
  EXPECT_TRUE(trace.console().empty());
  EXPECT_TRUE(anyNoteContains(trace, vboard::Severity::Warning, "USART2", "bus clock is off"));
}

// 80 MHz on 0 flash wait states: the core would fetch garbage. A debugger
// lowers the latency right after the clock set-up; the run stops with a fault
// before the next step does anything.
TEST(BrokenBoot, EightyMegahertzOnZeroWaitStatesIsAFault) {
  Simulation sim;
  auto& trace = sim.board().trace();
  trace.setRecording(true);
  Firmware fw(sim);
  bool nextStepRan = false;
  sim.cpu().setEntry([&] {
    fw.busClocksAndGrouping();
    fw.GPIO_init();
    fw.SystemClock_Config_80M();
    poke(sim, FLASH_ACR, peek(sim, FLASH_ACR) & ~0x7u);
    fw.SPI1_Init();
    nextStepRan = true;
    fw.idleForever();
  });
  EXPECT_EQ(sim.runUntil(milliseconds(10)), NativeFrontEnd::Stop::Fault);
  ASSERT_TRUE(trace.faulted());
  EXPECT_NE(trace.firstFault().find("FLASH: HCLK at 80000000 Hz with 0 flash wait states"),
            std::string::npos)
      << trace.firstFault();
  EXPECT_FALSE(nextStepRan);
  EXPECT_EQ(peek(sim, RCC_APB2ENR) & 0x1000u, 0u) << "SPI1_Init went on after the fault";
}

}  // namespace
}  // namespace bsp
