// What stops the emulated core, and the one line it says: the exception,
// PC with its symbol, LR and the faulting address.
#include "emu_fixture.h"

namespace {

using emutest::Emulated;
using vboard::Stop;

struct FaultCase {
  std::uint32_t number;
  const char* expect;  // in the diagnosis, in order
  const char* expect2;
  const char* where;  // the function PC lies in
  bool precise;       // the instruction did not run: PC stays on it for a debugger
};

TEST(CoreFaults, EachFaultStopsTheRunWithItsDiagnosis) {
  const FaultCase cases[] = {
      {1, "UsageFault (UNDEFINSTR: undefined instruction 0xDE42)", "",
       "<undefined_instruction+0x2>", true},
      {2, "UsageFault (UNALIGNED: 8-byte load at 0x20000101 needs 4-byte alignment)", "",
       "<unaligned_doubleword+0x2>", true},
      {3, "BusFault (read of 4 bytes outside every mapped region)", "address 0x30000000",
       "<read_unmapped+0x6>", true},
      {4, "BusFault (write of 4 bytes to flash, which the CPU cannot write)", "address 0x08000400",
       "<write_flash+0x4>", true},
      {5, "BusFault (read of 4 bytes at 0x40030000", "address 0x40030000",
       "<read_peripheral_hole+0x2>", false},
      {6, "RTC_WKUP (RTC_WKUP has no handler of its own: stuck in default_handler", "LR 0xFFFFFFF9",
       "<default_handler>", true},
      {7, "UsageFault (NOCP: FPU instruction while CPACR denies CP10/CP11)", "", "<fpu_denied+0x2>",
       true},
      {8, "Stack overflow (SP would reach", "below the end of .bss", "<recurse>", false},
  };

  for (const FaultCase& c : cases) {
    SCOPED_TRACE("case " + std::to_string(c.number));
    Emulated run(emutest::testImage("faults"));
    run.setWord(run.symbol("fault_case"), c.number);
    ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(10)), Stop::Fault) << run.cpu().haltReason();
    const std::string& line = run.cpu().haltReason();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.rfind(c.expect, 0), 0u) << line;
    EXPECT_NE(line.find(c.expect2), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("at PC 0x0800")), std::string::npos) << line;
    EXPECT_NE(line.find(c.where), std::string::npos) << line;
    EXPECT_NE(line.find(", LR 0x"), std::string::npos) << line;
    if (c.precise) {
      char pc[24];
      std::snprintf(pc, sizeof pc, "at PC 0x%08X",
                    static_cast<unsigned>(run.cpu().readRegister(vboard::emu::CoreRegister::PC)));
      EXPECT_NE(line.find(pc), std::string::npos) << line;
    }
    // The run stays stopped.
    EXPECT_EQ(run.sim.runUntil(vboard::milliseconds(20)), Stop::Fault);
  }
}

// Broken firmware images: the firmware with one thing changed.
TEST(BrokenFirmware, StopsWithTheRightDiagnosis) {
  const struct {
    const char* image;
    const char* starts;
    const char* contains;
  } cases[] = {
      {"exti1_triggered", "EXTI1 (EXTI1 has no handler of its own: stuck in Default_Handler",
       "at PC 0x08"},
      {"zero_wait_states", "FLASH (HCLK at 80000000 Hz with 0 flash wait states",
       "<__wrap__Z22SystemClock_Config_80Mv+"},
      {"fpu_before_cpacr", "UsageFault (NOCP: FPU instruction while CPACR denies CP10/CP11)",
       "<__wrap_SystemInit+"},
      {"stack_overflow", "Stack overflow (SP would reach", "<descend("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    Emulated run(emutest::testImage(c.image));
    ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(50)), Stop::Fault) << run.cpu().haltReason();
    const std::string& line = run.cpu().haltReason();
    EXPECT_EQ(line.rfind(c.starts, 0), 0u) << line;
    EXPECT_NE(line.find(c.contains), std::string::npos) << line;
  }
}

}  // namespace
