// Which exception the Cortex-M4 takes for a fault it raises, by the Armv7-M
// rules. A configurable fault (MemManage, BusFault, UsageFault), SVCall or
// DebugMonitor is taken when it is enabled (SHCSR, DEMCR.MON_EN; SVCall always
// is) and its group priority pre-empts the execution priority; otherwise it
// escalates to HardFault (HFSR.FORCED). Where not even HardFault can pre-empt
// (in HardFault or NMI, or under FAULTMASK), the core locks up. An imprecise
// BusFault is asynchronous: enabled, it waits for its priority instead of
// escalating.
#pragma once

#include <string>

namespace vboard::mcu {
class ExceptionController;
}

namespace vboard::emu {

struct RaisedFault {
  int exception = 3;   // 3 HardFault, 4 MemManage, 5 BusFault, 6 UsageFault, 11 SVCall, 12 DebugMon
  std::string status;  // the status bit that says why: IBUSERR, PRECISERR, NOCP, VECTTBL...
  bool imprecise = false;  // a BusFault on a buffered store
};

struct TakenFault {
  std::string exception;  // "HardFault", or "Lockup"
  std::string cause;      // "escalated from BusFault IBUSERR", or just the status bit
};

// `executionPriority` as the core has it: -1 under FAULTMASK or in HardFault.
TakenFault takenFault(const RaisedFault& fault, const mcu::ExceptionController& exceptions,
                      int executionPriority);

}  // namespace vboard::emu
