// What stops the emulated core, and the one line it says: the exception,
// PC with its symbol, LR and the faulting address.
#include "emu_fixture.h"
#include "vboard/emu/fault_escalation.h"
#include "vboard/mcu/exceptions.h"

namespace {

using emutest::Emulated;
using vboard::Stop;

constexpr std::uint32_t kMemFaultEna = 1u << 16, kBusFaultEna = 1u << 17, kUsgFaultEna = 1u << 18;
constexpr std::uint32_t kPrimask = 1, kFaultmask = 2;

struct FaultCase {
  std::uint32_t number;
  std::uint32_t shcsr = 0;   // the fault enables the image sets first
  std::uint32_t masks = 0;   // kPrimask, kFaultmask
  std::uint32_t target = 0;  // where cases 9 and 10 branch or store
  const char* expect = "";   // the start of the diagnosis
  const char* expect2 = "";  // somewhere in it
  const char* where = "";    // the function PC lies in, and its instruction
  bool precise = false;      // the instruction did not run: PC stays on it for a debugger
};

// After reset SHCSR enables no configurable fault: each escalates to
// HardFault, as it does when its priority cannot pre-empt; where not even
// HardFault can, the core locks up.
TEST(CoreFaults, EachFaultStopsTheRunNamingTheExceptionTheCoreTakes) {
  const FaultCase cases[] = {
      {1, 0, 0, 0, "HardFault (escalated from UsageFault UNDEFINSTR: undefined instruction 0xDE42)",
       "", "<undefined_instruction+0x2>: udf #0x42", true},
      {1, kUsgFaultEna, 0, 0, "UsageFault (UNDEFINSTR: undefined instruction 0xDE42)", "",
       "<undefined_instruction+0x2>: udf #0x42", true},
      {2, 0, 0, 0,
       "HardFault (escalated from UsageFault UNALIGNED: 8-byte load at 0x20000101 needs 4-byte "
       "alignment)",
       "", "<unaligned_doubleword+0x2>: ldrd r2, r3, [r1]", true},
      {3, 0, 0, 0,
       "HardFault (escalated from BusFault PRECISERR: read of 4 bytes at 0x30000000, where no "
       "memory answers)",
       "address 0x30000000", "<read_unmapped+0x6>: ldr r2, [r1]", true},
      {3, kBusFaultEna, 0, 0,
       "BusFault (PRECISERR: read of 4 bytes at 0x30000000, where no memory answers)", "",
       "<read_unmapped+0x6>", true},
      {3, kBusFaultEna, kPrimask, 0,
       "HardFault (escalated from BusFault PRECISERR at execution priority 0: read of 4 bytes", "",
       "<read_unmapped+0x6>", true},
      {3, kBusFaultEna, kFaultmask, 0,
       "Lockup (BusFault PRECISERR at execution priority -1: read of 4 bytes", "",
       "<read_unmapped+0x6>", true},
      // Stores go through the write buffer: the error comes after the store retired.
      {4, 0, 0, 0,
       "HardFault (escalated from BusFault IMPRECISERR: write of 4 bytes at 0x08000400, in flash, "
       "which the CPU cannot write)",
       "address 0x08000400", "<write_flash+0x4>: str r2, [r1]", true},
      {5, 0, 0, 0,
       "HardFault (escalated from BusFault PRECISERR: read of 4 bytes at 0x40030000: nothing is "
       "mapped there)",
       "address 0x40030000", "<read_peripheral_hole+0x2>: ldr r2, [r1]", false},
      {6, 0, 0, 0, "RTC_WKUP (RTC_WKUP has no handler of its own: stuck in default_handler",
       "LR 0xFFFFFFF9", "<default_handler>", true},
      {7, 0, 0, 0,
       "HardFault (escalated from UsageFault NOCP: FPU instruction while CPACR denies CP10/CP11)",
       "", "<fpu_denied+0x2>: vmov s0, r0", true},
      {7, kUsgFaultEna, 0, 0, "UsageFault (NOCP: FPU instruction while CPACR denies CP10/CP11)", "",
       "<fpu_denied+0x2>", true},
      {8, 0, 0, 0, "Stack overflow (SP would reach", "below the end of .bss", "<recurse", false},
      // Fetches: executable regions where nothing answers take a bus error,
      // execute-never regions MemManage.
      {9, 0, 0, 0x30000000,
       "HardFault (escalated from BusFault IBUSERR: instruction fetch from 0x30000000, where no "
       "memory answers)",
       "LR 0x08", "<jump_to_target+", true},
      {9, kBusFaultEna, 0, 0x30000000,
       "BusFault (IBUSERR: instruction fetch from 0x30000000, where no memory answers)", "", "",
       true},
      {9, 0, 0, 0x60000000,
       "HardFault (escalated from BusFault IBUSERR: instruction fetch from 0x60000000", "", "",
       true},
      {9, kBusFaultEna, 0, 0x60000000, "BusFault (IBUSERR: instruction fetch from 0x60000000", "",
       "", true},
      {9, 0, 0, 0x40030000,
       "HardFault (escalated from MemManage IACCVIOL: instruction fetch from 0x40030000, in the "
       "peripheral region, which is execute-never)",
       "", "", true},
      {9, kMemFaultEna, 0, 0x40030000, "MemManage (IACCVIOL: instruction fetch from 0x40030000", "",
       "", true},
      {9, kMemFaultEna, 0, 0x48000000, "MemManage (IACCVIOL: instruction fetch from 0x48000000", "",
       "", true},  // GPIOA answers reads, not fetches
      {9, 0, 0, 0xE0001000,
       "HardFault (escalated from MemManage IACCVIOL: instruction fetch from 0xE0001000, in the "
       "private peripheral bus region, which is execute-never)",
       "", "", true},
      {9, kMemFaultEna | kBusFaultEna, 0, 0xE0001000,
       "MemManage (IACCVIOL: instruction fetch from 0xE0001000", "", "", true},
      // Data: a store's bus error is imprecise, and waits for its priority
      // rather than escalating; on the strongly-ordered private peripheral bus it is precise.
      {10, 0, 0, 0x30000000,
       "HardFault (escalated from BusFault IMPRECISERR: write of 4 bytes at 0x30000000, where no "
       "memory answers)",
       "", "<store_to_target+0x6>: str r2, [r1]", true},
      {10, kBusFaultEna, kPrimask, 0x30000000, "BusFault (IMPRECISERR: write of 4 bytes", "",
       "<store_to_target+0x6>", true},
      {10, kBusFaultEna, 0, 0xE0001000, "BusFault (PRECISERR: write of 4 bytes at 0xE0001000", "",
       "<store_to_target+0x6>", true},
      // SVC raises SVCall once it has executed: PC is past it, the line names it.
      {11, 0, 0, 0, "SVCall (supervisor calls are not emulated)", "",
       "<supervisor_call+0x2>: svc #3", false},
      {11, 0, kPrimask, 0,
       "HardFault (escalated from SVCall at execution priority 0: supervisor calls", "",
       "<supervisor_call+0x2>", false},
      {12, 0, 0, 0, "HardFault (escalated from DebugMon: BKPT instruction with no debugger", "",
       "<breakpoint+0x2>: bkpt #1", true},
      // The handler would start in ARM state: INVSTATE at PendSV's priority,
      // which UsageFault's (also 0) cannot pre-empt.
      {13, 0, 0, 0, "HardFault (escalated from UsageFault INVSTATE: the vector of PendSV 0x080000",
       "", "", false},
      {13, kUsgFaultEna, 0, 0,
       "HardFault (escalated from UsageFault INVSTATE at execution priority 0: the vector of "
       "PendSV",
       "", "", false},
  };

  for (const FaultCase& c : cases) {
    SCOPED_TRACE("case " + std::to_string(c.number) + ", SHCSR " + std::to_string(c.shcsr) +
                 ", masks " + std::to_string(c.masks) + ", target " + std::to_string(c.target));
    Emulated run(emutest::testImage("faults"));
    run.setWord(run.symbol("fault_case"), c.number);
    run.setWord(run.symbol("fault_shcsr"), c.shcsr);
    run.setWord(run.symbol("fault_masks"), c.masks);
    run.setWord(run.symbol("fault_target"), c.target);
    ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(10)), Stop::Fault) << run.cpu().haltReason();
    const std::string& line = run.cpu().haltReason();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.rfind(c.expect, 0), 0u) << line;
    EXPECT_NE(line.find(c.expect2), std::string::npos) << line;
    EXPECT_NE(line.find(c.where), std::string::npos) << line;
    EXPECT_NE(line.find(", LR 0x"), std::string::npos) << line;
    const auto pc = static_cast<unsigned>(run.cpu().readRegister(vboard::emu::CoreRegister::PC));
    if (c.number == 9) {
      EXPECT_EQ(pc & ~1u, c.target);
    }
    if (c.precise) {
      char at[24];
      std::snprintf(at, sizeof at, "at PC 0x%08X", pc & ~1u);
      EXPECT_NE(line.find(at), std::string::npos) << line;
    }
    // The run stays stopped.
    EXPECT_EQ(run.sim.runUntil(vboard::milliseconds(20)), Stop::Fault);
  }
}

// The rules on their own, for the states the image above does not reach:
// configured priorities, a fault in HardFault, a derived fault.
TEST(FaultEscalation, NamesTheExceptionTheRulesGive) {
  using vboard::emu::RaisedFault;
  const struct {
    RaisedFault raised;
    bool enabled;
    std::uint8_t priority;  // the raised exception's
    int executionPriority;
    const char* exception;
    const char* cause;
  } cases[] = {
      {{5, "PRECISERR"}, true, 0x40, 0x80, "BusFault", "PRECISERR"},
      {{5, "PRECISERR"},
       true,
       0x80,
       0x80,
       "HardFault",
       "escalated from BusFault PRECISERR at execution priority 128"},
      {{5, "PRECISERR"}, false, 0x00, 256, "HardFault", "escalated from BusFault PRECISERR"},
      {{4, "IACCVIOL"}, true, 0x00, -1, "Lockup", "MemManage IACCVIOL at execution priority -1"},
      {{6, "INVSTATE"}, false, 0x00, -2, "Lockup", "UsageFault INVSTATE at execution priority -2"},
      // Asynchronous: enabled, it waits; disabled, HardFault does, even in HardFault.
      {{5, "IMPRECISERR", true}, true, 0x80, 0x10, "BusFault", "IMPRECISERR"},
      {{5, "IMPRECISERR", true},
       false,
       0x00,
       -1,
       "HardFault",
       "escalated from BusFault IMPRECISERR"},
      {{3, "VECTTBL"}, true, 0x00, 0, "HardFault", "VECTTBL"},
      {{3, "VECTTBL"}, true, 0x00, -1, "Lockup", "HardFault VECTTBL at execution priority -1"},
      {{11, ""}, true, 0x20, 0x40, "SVCall", ""},
      {{12, ""}, false, 0x00, 256, "HardFault", "escalated from DebugMon"},
  };
  for (const auto& c : cases) {
    vboard::VirtualClock clock;
    vboard::Trace trace;
    vboard::mcu::ExceptionController exceptions(clock, trace);
    exceptions.setEnabled(c.raised.exception, c.enabled);
    if (c.raised.exception != 3) exceptions.setPriority(c.raised.exception, c.priority);
    const auto taken = vboard::emu::takenFault(c.raised, exceptions, c.executionPriority);
    EXPECT_EQ(taken.exception, c.exception) << c.cause;
    EXPECT_EQ(taken.cause, c.cause);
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
      {"fpu_before_cpacr",
       "HardFault (escalated from UsageFault NOCP: FPU instruction while CPACR denies CP10/CP11)",
       "<__wrap_SystemInit+0x2>: vldr"},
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
