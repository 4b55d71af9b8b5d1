// The debugger's view of the emulated core (what a GDB server builds on):
// breakpoints and watchpoints stop before the instruction or access, steps
// take pending interrupts first, `finish` stops at EXC_RETURN, memory and
// registers read and write back, a probe's reset boots the image again.
#include <chrono>
#include <thread>
#include <vector>

#include "emu_fixture.h"

namespace {

using emutest::Emulated;
using vboard::Stop;
using vboard::emu::CoreRegister;
using vboard::emu::DebugStop;
using vboard::emu::WatchKind;

std::uint32_t ipsr(vboard::emu::Emulator& cpu) {
  return static_cast<std::uint32_t>(cpu.readRegister(CoreRegister::XPSR)) & 0x1FF;
}

class Debugger : public ::testing::Test {
 protected:
  Emulated run{emutest::flashedImage()};
  vboard::emu::Emulator& cpu = run.cpu();
};

TEST_F(Debugger, MainSeesTheInitialValuesTheFirmwareDefines) {
  cpu.addBreakpoint(run.symbol("main"));
  ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(10)), Stop::Breakpoint) << cpu.haltReason();
  EXPECT_EQ(cpu.readRegister(CoreRegister::PC), run.symbol("main"));
  EXPECT_EQ(cpu.debugStop().kind, DebugStop::Kind::Breakpoint);
  const auto byte = [&](const char* name) {
    std::uint8_t b = 0xEE;
    EXPECT_TRUE(cpu.readMemory(run.symbol(name), std::span(&b, 1)));
    return int{b};
  };
  EXPECT_EQ(byte("channel_nb"), 60);
  EXPECT_EQ(byte("period_transmit"), 5);
  EXPECT_EQ(byte("payload_length"), 32);
  EXPECT_EQ(byte("cptr"), 0);
  EXPECT_EQ(run.word("SystemCoreClock"), 4000000u);
  std::uint8_t message[20];
  std::fill(std::begin(message), std::end(message), 0xEE);
  ASSERT_TRUE(cpu.readMemory(run.symbol("Message"), message));
  for (std::uint8_t b : message) EXPECT_EQ(b, 0);
}

TEST_F(Debugger, BreakpointStopsEachTimeAndARunContinuesOverIt) {
  run.trace().setRecording(true);
  const std::uint32_t handler = run.symbol("SysTick_Handler");
  cpu.addBreakpoint(handler);
  ASSERT_EQ(run.sim.runUntil(vboard::seconds(1)), Stop::Breakpoint);
  EXPECT_EQ(cpu.readRegister(CoreRegister::PC), handler);
  EXPECT_EQ(ipsr(cpu), 15u);
  const vboard::Picoseconds first = run.sim.board().clock().now();
  ASSERT_EQ(run.sim.runUntil(vboard::seconds(1)), Stop::Breakpoint);
  EXPECT_EQ(cpu.readRegister(CoreRegister::PC), handler);
  const vboard::Picoseconds period = run.sim.board().clock().now() - first;
  EXPECT_GT(period, vboard::microseconds(99'990));  // the next tick, 100 ms later
  EXPECT_LT(period, vboard::microseconds(100'010));
  cpu.removeBreakpoint(handler);
  EXPECT_EQ(run.sim.runUntil(vboard::milliseconds(700)), Stop::TimeReached);
  EXPECT_NE(run.trace().console().find("[2E] OK"), std::string::npos);
}

// As a GDB server runs the core: 1 ms slices, and a step over the breakpoint
// after each stop. A slice that ends just as the core enters the handler must
// not make the next one skip the breakpoint there.
TEST_F(Debugger, BreakpointStopsAtEveryTickWhenRunInSlices) {
  const std::uint32_t handler = run.symbol("SysTick_Handler");
  cpu.addBreakpoint(handler);
  std::vector<vboard::Picoseconds> stops;
  auto& clock = run.sim.board().clock();
  while (clock.now() < vboard::seconds(1)) {
    const Stop stop = run.sim.runUntil(clock.now() + vboard::milliseconds(1));
    ASSERT_TRUE(stop == Stop::TimeReached || stop == Stop::Breakpoint) << cpu.haltReason();
    if (stop != Stop::Breakpoint) continue;
    EXPECT_EQ(cpu.readRegister(CoreRegister::PC), handler);
    stops.push_back(clock.now());
    cpu.removeBreakpoint(handler);
    ASSERT_EQ(cpu.step(), Stop::Stepped);
    cpu.addBreakpoint(handler);
  }
  ASSERT_EQ(stops.size(), 9u) << "ticks from 108 ms to 908 ms";
  for (std::size_t i = 1; i < stops.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(stops[i] - stops[i - 1]), 100e9, 1e6) << "tick " << i;
  }
}

TEST_F(Debugger, WatchpointsStopBeforeTheAccess) {
  const std::uint32_t cptr = run.symbol("cptr");
  ASSERT_TRUE(cpu.addWatchpoint(cptr, 1, WatchKind::Write));
  EXPECT_FALSE(cpu.addWatchpoint(0x40021000, 4, WatchKind::Write)) << "RAM only";
  // First the start-up code clearing .bss (a word store covering cptr), then
  // the frame counter's increment in the tick handler.
  ASSERT_EQ(run.sim.runUntil(vboard::seconds(1)), Stop::Watchpoint) << cpu.haltReason();
  EXPECT_EQ(ipsr(cpu), 0u);
  EXPECT_EQ(cpu.debugStop().address, cptr);
  ASSERT_EQ(run.sim.runUntil(vboard::seconds(1)), Stop::Watchpoint) << cpu.haltReason();
  EXPECT_EQ(ipsr(cpu), 15u);
  const DebugStop stop = cpu.debugStop();
  EXPECT_EQ(stop.kind, DebugStop::Kind::Watchpoint);
  EXPECT_EQ(stop.address, cptr);
  EXPECT_EQ(stop.access, WatchKind::Write);
  EXPECT_EQ(stop.pc, cpu.readRegister(CoreRegister::PC));
  EXPECT_EQ(run.word(cptr) & 0xFF, 0u) << "reported before the store";
  EXPECT_EQ(cpu.step(), Stop::Stepped);
  EXPECT_EQ(run.word(cptr) & 0xFF, 1u) << "the stepped store";
  cpu.removeWatchpoint(cptr, 1, WatchKind::Write);

  // A read watch on the tick period stops at the handler's load of it.
  const std::uint32_t period = run.symbol("period_transmit");
  ASSERT_TRUE(cpu.addWatchpoint(period, 1, WatchKind::Read));
  ASSERT_EQ(run.sim.runUntil(vboard::seconds(2)), Stop::Watchpoint);
  EXPECT_EQ(cpu.debugStop().access, WatchKind::Read);
  EXPECT_EQ(ipsr(cpu), 15u);
  cpu.removeWatchpoint(period, 1, WatchKind::Read);
  EXPECT_EQ(run.sim.runUntil(vboard::seconds(2)), Stop::TimeReached);
}

TEST_F(Debugger, StepEntersAPendingInterruptUnlessMasked) {
  ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(250)), Stop::TimeReached);
  ASSERT_EQ(ipsr(cpu), 0u) << "idle between ticks";
  const std::uint32_t pc = static_cast<std::uint32_t>(cpu.readRegister(CoreRegister::PC));
  EXPECT_EQ(cpu.step(), Stop::Stepped);
  EXPECT_EQ(cpu.readRegister(CoreRegister::PC), pc) << "the idle loop branches to itself";

  // Masked by PRIMASK, the pending tick waits: the step stays in thread mode.
  cpu.writeRegister(CoreRegister::PRIMASK, 1);
  run.setWord(0xE000ED04, 1u << 26);  // ICSR.PENDSTSET
  EXPECT_EQ(cpu.step(), Stop::Stepped);
  EXPECT_EQ(ipsr(cpu), 0u);
  EXPECT_EQ(cpu.readRegister(CoreRegister::PC), pc);

  // Unmasked, the step is the exception entry: halted at the handler's first
  // instruction, the interrupted one stacked as the return address.
  cpu.writeRegister(CoreRegister::PRIMASK, 0);
  EXPECT_EQ(cpu.step(), Stop::Stepped);
  EXPECT_EQ(ipsr(cpu), 15u);
  EXPECT_EQ(cpu.readRegister(CoreRegister::PC), run.symbol("SysTick_Handler"));
  EXPECT_EQ(cpu.readRegister(CoreRegister::LR), 0xFFFFFFF9u);
  EXPECT_EQ(run.word(static_cast<std::uint32_t>(cpu.readRegister(CoreRegister::SP)) + 24), pc);
}

// GDB's `finish` out of a handler: a breakpoint at the EXC_RETURN value
// stops as the handler branches to it, before the frame is unstacked; the
// next step or run makes the return to the interrupted code.
TEST_F(Debugger, BreakpointAtExcReturnStopsBeforeTheReturn) {
  const std::uint32_t handler = run.symbol("SysTick_Handler");
  cpu.addBreakpoint(handler);
  ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(250)), Stop::Breakpoint);
  cpu.removeBreakpoint(handler);
  const std::uint32_t sp = static_cast<std::uint32_t>(cpu.readRegister(CoreRegister::SP));
  const std::uint32_t interrupted = run.word(sp + 24);
  const auto excReturn = static_cast<std::uint32_t>(cpu.readRegister(CoreRegister::LR));
  ASSERT_EQ(excReturn | 0x10u, 0xFFFFFFF9u) << "to thread mode on the main stack";
  const std::uint32_t frameSize = (excReturn & 0x10u) != 0 ? 32 : 104;
  cpu.addBreakpoint(excReturn);
  const vboard::Picoseconds entered = run.sim.board().clock().now();

  for (const bool byStep : {true, false}) {
    SCOPED_TRACE(byStep ? "returning by a step" : "returning by a run");
    ASSERT_EQ(run.sim.runUntil(vboard::seconds(2)), Stop::Breakpoint) << cpu.haltReason();
    EXPECT_EQ(cpu.readRegister(CoreRegister::PC), excReturn);
    EXPECT_EQ(cpu.debugStop().address, excReturn);
    EXPECT_EQ(ipsr(cpu), 15u) << "still in the handler";
    EXPECT_EQ(cpu.readRegister(CoreRegister::SP), sp) << "its frame still stacked";
    if (byStep) {
      EXPECT_EQ(cpu.step(), Stop::Stepped);
      EXPECT_EQ(ipsr(cpu), 0u);
      EXPECT_EQ(cpu.readRegister(CoreRegister::PC), interrupted);
      EXPECT_EQ(cpu.readRegister(CoreRegister::SP), sp + frameSize);
      EXPECT_LT(run.sim.board().clock().now() - entered, vboard::microseconds(100));
    }
  }
  // The second stop is the next tick's return, 100 ms on; a run goes on
  // from it as without the breakpoint.
  EXPECT_NEAR(static_cast<double>(run.sim.board().clock().now() - entered), 100e9, 1e6);
  cpu.removeBreakpoint(excReturn);
  run.trace().setRecording(true);
  EXPECT_EQ(run.sim.runUntil(vboard::milliseconds(700)), Stop::TimeReached) << cpu.haltReason();
  EXPECT_NE(run.trace().console().find("[2E] OK"), std::string::npos);
}

TEST_F(Debugger, MemoryAndRegistersReadAndWriteBack) {
  cpu.addBreakpoint(run.symbol("main"));
  ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(10)), Stop::Breakpoint);
  for (int r = 0; r <= 12; ++r) {
    cpu.writeRegister(static_cast<CoreRegister>(r), 0x1000u + r);
  }
  for (int d = 0; d < 16; ++d) {
    cpu.writeRegister(static_cast<CoreRegister>(static_cast<int>(CoreRegister::D0) + d),
                      0x0123456789ABCDEFull + d);
  }
  cpu.writeRegister(CoreRegister::XPSR, 0xF1000000);  // N Z C V, Thumb
  for (int r = 0; r <= 12; ++r) {
    EXPECT_EQ(cpu.readRegister(static_cast<CoreRegister>(r)), 0x1000u + r) << "r" << r;
  }
  for (int d = 0; d < 16; ++d) {
    EXPECT_EQ(cpu.readRegister(static_cast<CoreRegister>(static_cast<int>(CoreRegister::D0) + d)),
              0x0123456789ABCDEFull + d);
  }
  EXPECT_EQ(cpu.readRegister(CoreRegister::XPSR) & 0xFF000000, 0xF1000000u);
  EXPECT_EQ(cpu.readRegister(CoreRegister::MSP), cpu.readRegister(CoreRegister::SP));

  // Peripherals through the bus, gated ones as 0 without a warning; nothing
  // outside the memory map.
  std::uint8_t rcc[4];
  ASSERT_TRUE(cpu.readMemory(0x40021000, rcc));
  EXPECT_EQ(rcc[0] | (rcc[1] << 8) | (rcc[2] << 16) | (rcc[3] << 24),
            run.sim.board().mcu().rcc().reg(0));
  std::uint8_t gpioc[4] = {1, 1, 1, 1};
  run.trace().setRecording(true);
  ASSERT_TRUE(cpu.readMemory(0x48000800, gpioc));
  EXPECT_EQ(gpioc[0] | gpioc[1] | gpioc[2] | gpioc[3], 0);
  EXPECT_TRUE(run.trace().select(vboard::Severity::Warning).empty());
  std::uint8_t none[4];
  EXPECT_FALSE(cpu.readMemory(0x30000000, none));
  EXPECT_FALSE(cpu.writeMemory(0x30000000, none));

  // Code written into flash runs: main becomes an idle loop.
  const std::uint8_t idle[2] = {0xFE, 0xE7};
  ASSERT_TRUE(cpu.writeMemory(run.symbol("main"), idle));
  cpu.removeBreakpoint(run.symbol("main"));
  EXPECT_EQ(run.sim.runUntil(vboard::milliseconds(60)), Stop::TimeReached);
  EXPECT_EQ(cpu.readRegister(CoreRegister::PC), run.symbol("main"));
  EXPECT_EQ(run.trace().console(), "");
}

// What a probe's write cannot do, or a model calls a fault, is refused and
// said why; the board never faults for it, and runs on as before.
TEST_F(Debugger, AWriteTheBoardCannotTakeIsRefusedAndNeverFaultsIt) {
  cpu.addBreakpoint(run.symbol("main"));
  ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(10)), Stop::Breakpoint);
  cpu.removeBreakpoint(run.symbol("main"));
  run.trace().setRecording(true);
  // PWR's clock on, as the firmware does next: its register is writable.
  run.setWord(0x40021058, 1u << 28);
  const std::uint32_t cr1 = run.word(0x40007000);

  struct Refused {
    std::uint32_t address, value;
    const char* why;
  };
  for (const Refused& r : {
           Refused{0x40030000, 1, "nothing is mapped at 0x40030000"},
           Refused{0x48000800, 0, "GPIOC's bus clock is off: it would ignore the write"},
           Refused{0x40007000, cr1 | 0x600,
                   "written, but the model reports PWR: CR1.VOS set to a forbidden value"},
       }) {
    SCOPED_TRACE(r.why);
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(r.value), static_cast<std::uint8_t>(r.value >> 8),
        static_cast<std::uint8_t>(r.value >> 16), static_cast<std::uint8_t>(r.value >> 24)};
    std::string refusal;
    EXPECT_FALSE(cpu.writeMemory(r.address, bytes, refusal));
    EXPECT_EQ(refusal, r.why);
    EXPECT_FALSE(run.trace().faulted());
  }
  // The model's fault is a warning that names the debugger; nothing else was traced.
  const auto warnings = run.trace().select(vboard::Severity::Warning);
  ASSERT_FALSE(warnings.empty());
  for (const auto* w : warnings) {
    EXPECT_NE(std::get<vboard::Note>(w->data).text.find("(a debugger's write)"), std::string::npos)
        << std::get<vboard::Note>(w->data).text;
  }
  run.setWord(0x40007000, cr1);  // the voltage range the board had
  ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(600)), Stop::TimeReached) << cpu.haltReason();
  EXPECT_FALSE(run.trace().faulted()) << run.trace().firstFault();
  EXPECT_NE(run.trace().console().find("235F0000<: [2E] OK"), std::string::npos)
      << run.trace().console();
}

TEST(DebuggerReset, ACoreResetForgetsTheFaultAndStartsFromTheVectorTable) {
  Emulated run(emutest::testImage("faults"));
  auto& cpu = run.cpu();
  run.setWord(run.symbol("fault_case"), 1);  // undefined instruction
  ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(1)), Stop::Fault);
  run.setWord(run.symbol("fault_case"), 0);  // idle
  cpu.resetCore();
  EXPECT_EQ(cpu.haltReason(), "");
  EXPECT_EQ(cpu.readRegister(CoreRegister::PC), run.symbol("reset"));
  EXPECT_EQ(cpu.readRegister(CoreRegister::SP), 0x20018000u);
  EXPECT_EQ(cpu.readRegister(CoreRegister::XPSR), 0x01000000u);
  EXPECT_EQ(run.sim.runUntil(vboard::milliseconds(2)), Stop::TimeReached) << cpu.haltReason();
}

// A probe's reset: the MCU's peripherals too, so an image that ran (its PLL
// on, SysTick counting) boots again as from power-on.
TEST(DebuggerReset, ASystemResetBootsTheImageAgain) {
  Emulated run(emutest::flashedImage());
  auto& cpu = run.cpu();
  auto& mcu = run.sim.board().mcu();
  run.trace().setRecording(true);
  ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(600)), Stop::TimeReached);
  ASSERT_EQ(mcu.hclkHz(), 80'000'000u);
  cpu.resetSystem();
  EXPECT_EQ(mcu.hclkHz(), 4'000'000u) << "MSI at 4 MHz";
  EXPECT_EQ(cpu.readRegister(CoreRegister::PC), run.symbol("Reset_Handler"));
  EXPECT_EQ(ipsr(cpu), 0u);
  ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(1200)), Stop::TimeReached) << cpu.haltReason();
  const std::string console = run.trace().console();
  const auto first = console.find("on-line");
  ASSERT_NE(first, std::string::npos) << console;
  EXPECT_NE(console.find("on-line", first + 1), std::string::npos) << "booted twice: " << console;
  EXPECT_NE(console.find("235F0000<: [2E] OK", console.find("on-line", first + 1)),
            std::string::npos)
      << "the counters start again: " << console;
}

TEST(DebuggerInterrupt, RequestStopFromAnotherThreadEndsALongRun) {
  Emulated run(emutest::flashedImage());
  Stop stop = Stop::TimeReached;
  std::thread runner([&] { stop = run.sim.runUntil(vboard::seconds(3600)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run.cpu().requestStop();
  runner.join();
  EXPECT_EQ(stop, Stop::Interrupted);
  EXPECT_LT(run.sim.board().clock().now(), vboard::seconds(3600));
}

}  // namespace
