// The native front end: every run starts from reset, runs resume where they
// stopped, skipping unchanged polls changes nothing, and a firmware that
// would stop on the board stops here with a reason.
#include <gtest/gtest.h>

#include <sstream>

#include "vboard/board/simulation.h"

namespace vboard {
namespace {

using Stop = native::NativeFrontEnd::Stop;

// Everything observable of a run, with times.
std::string fingerprint(const Trace& trace) {
  std::ostringstream out;
  for (const auto& e : trace.events()) {
    if (const auto* c = std::get_if<ConsoleChar>(&e.data)) {
      out << e.t << " c " << c->c << '\n';
    } else if (const auto* s = std::get_if<SpiTransaction>(&e.data)) {
      out << e.t << ' ' << e.source << " spi";
      for (auto b : s->mosi) out << ' ' << int(b);
      for (auto b : s->miso) out << ' ' << int(b);
      out << '\n';
    } else if (const auto* x = std::get_if<ExceptionEntry>(&e.data)) {
      out << e.t << " exc " << x->number << '\n';
    } else if (const auto* a = std::get_if<AirPacket>(&e.data)) {
      out << a->start << " air " << a->from << ' ' << a->end << '\n';
    }
  }
  return out.str();
}

std::string runAndFingerprint(bool fastForward, std::uint64_t* busAccesses = nullptr) {
  Simulation sim;
  sim.cpu().setPollFastForward(fastForward);
  sim.board().trace().setRecording(true);
  EXPECT_EQ(sim.runUntil(milliseconds(1100)), Stop::TimeReached);
  if (busAccesses) *busAccesses = sim.cpu().busAccesses();
  return fingerprint(sim.board().trace());
}

TEST(NativeFrontEnd, SkippingUnchangedPollsGivesTheSameRunToThePicosecond) {
  std::uint64_t slowAccesses = 0, fastAccesses = 0;
  const std::string slow = runAndFingerprint(false, &slowAccesses);
  const std::string fast = runAndFingerprint(true, &fastAccesses);
  EXPECT_EQ(slow, fast);
  EXPECT_EQ(slowAccesses, fastAccesses);            // the skipped polls are still counted
  EXPECT_NE(slow.find(" c O"), std::string::npos);  // two frames reported "OK"
}

TEST(NativeFrontEnd, EveryRunStartsFromTheImagesInitialData) {
  for (int run = 0; run < 2; ++run) {
    Simulation sim;
    EXPECT_EQ(sim.variable<std::uint8_t>("cptr"), 0) << "run " << run;
    EXPECT_EQ(sim.variable<std::uint8_t>("cptr_transmit"), 1);
    EXPECT_EQ(sim.variable<std::uint32_t>("SystemCoreClock"), 4000000u);
    sim.runUntil(milliseconds(1100));  // two frames: cptr moves on
    EXPECT_EQ(sim.variable<std::uint8_t>("cptr"), 2);
  }
}

TEST(NativeFrontEnd, RunsResumeWhereTheyStopped) {
  Simulation sim;
  sim.board().trace().setRecording(true);
  EXPECT_EQ(sim.runUntil(milliseconds(300)), Stop::TimeReached);
  EXPECT_GE(sim.board().clock().now(), milliseconds(300));
  const std::string firstPart = sim.board().trace().console();
  EXPECT_EQ(firstPart, "The transceiver nRF24L01 is on-line.\r\n");
  EXPECT_EQ(sim.runFor(milliseconds(300)), Stop::TimeReached);
  EXPECT_NE(sim.board().trace().console().find("[2E] OK\r\n"), std::string::npos);
}

TEST(NativeFrontEnd, AnInterruptWithoutHandlerHaltsTheRunWithAReason) {
  Simulation sim;
  sim.board().trace().setRecording(true);
  // Enable and pend TIM2 (interrupt 28) through the NVIC, as stray code might.
  sim.cpu().setEntry([&] {
    auto& bus = sim.board().mcu().bus();
    bus.write(0xE000E100, 4, 1u << 28);  // ISER0
    bus.write(0xE000E200, 4, 1u << 28);  // ISPR0
    // The firmware's next bus access delivers it.
    sim.firmware().function<void(uint8_t)>("UART_SendHex8")(0);
  });
  EXPECT_EQ(sim.runUntil(milliseconds(10)), Stop::Halted);
  EXPECT_NE(sim.cpu().haltReason().find("TIM2_IRQHandler"), std::string::npos)
      << sim.cpu().haltReason();
  EXPECT_NE(sim.cpu().haltReason().find("Default_Handler"), std::string::npos);
  EXPECT_EQ(sim.runUntil(milliseconds(20)), Stop::Halted);  // and stays stopped
}

TEST(NativeFrontEnd, AModelFaultStopsTheRun) {
  Simulation sim;
  sim.cpu().setEntry([&] {
    auto& fw = sim.firmware();
    fw.function<void()>("SystemClock_Config_80M")();
    // A debugger puts the flash latency back to 0 wait states under 80 MHz.
    sim.board().mcu().bus().write(0x40022000, 4, 0);
    for (;;) fw.function<void(uint8_t)>("UART_SendHex8")(0);
  });
  EXPECT_EQ(sim.runUntil(milliseconds(10)), Stop::Fault);
  EXPECT_NE(sim.board().trace().firstFault().find("FLASH"), std::string::npos)
      << sim.board().trace().firstFault();
}

}  // namespace
}  // namespace vboard
