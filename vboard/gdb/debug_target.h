// What the GDB server needs from a core it debugs: registers, a side-effect
// free view of memory, breakpoints and watchpoints, and running in steps or
// up to a virtual time. A front end that runs firmware implements it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vboard/core/time.h"

namespace vboard::gdb {

// clang-format off
enum class CoreRegister {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, XPSR,
  MSP, PSP, PRIMASK, BASEPRI, FAULTMASK, CONTROL, FPSCR,
  D0, D1, D2, D3, D4, D5, D6, D7, D8, D9, D10, D11, D12, D13, D14, D15,
};
// clang-format on

enum class WatchKind { Write, Read, Access };

struct StopReason {
  enum class Kind {
    Stepped,      // one instruction done
    Breakpoint,   // PC reached a breakpoint (`address`), the instruction not executed
    Watchpoint,   // the next instruction accesses a watched range at `address`; not executed yet
    TimeReached,  // the requested virtual time has come
    Fault,        // the board reported a fault or the core locked up (`detail`)
  };
  Kind kind = Kind::Stepped;
  std::uint32_t address = 0;
  WatchKind watch = WatchKind::Write;
  std::string detail;
};

// GDB's `finish` out of a handler puts a breakpoint at the handler's return
// address, an EXC_RETURN value (0xFFFFFFF9 and its kin): an M-profile core
// stops there as it branches to that value, before it unstacks the frame.
constexpr bool isExceptionReturn(std::uint32_t address) { return address >= 0xFFFFFF00; }

class DebugTarget {
 public:
  virtual ~DebugTarget() = default;

  // D0-D15 are 64 bits, the others 32.
  virtual std::uint64_t readRegister(CoreRegister reg) = 0;
  virtual void writeRegister(CoreRegister reg, std::uint64_t value) = 0;
  // A debugger's access: reads have no side effect in the peripherals;
  // writes may reach flash. False when any byte is outside the memory. A
  // write never leaves the board faulted: one the board cannot take is
  // false, with the reason in `refusal`.
  virtual bool readMemory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  virtual bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> data,
                           std::string& refusal) = 0;

  // Code addresses and EXC_RETURN values (see isExceptionReturn), the
  // Thumb bit clear.
  virtual void addBreakpoint(std::uint32_t address) = 0;
  virtual void removeBreakpoint(std::uint32_t address) = 0;
  // False when the core cannot watch that range.
  virtual bool addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) = 0;
  virtual void removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) = 0;

  // One instruction (or the entry into a pending exception that may pre-empt).
  virtual StopReason step() = 0;
  // Runs until virtual time `until`, a breakpoint, a watchpoint or a fault.
  virtual StopReason runUntil(Picoseconds until) = 0;
  // A probe's reset: the MCU's core and peripherals back to their reset
  // state, the core halted at the reset vector; virtual time goes on and what
  // lies outside the MCU (the radio module) keeps its state.
  virtual void reset() = 0;
  virtual Picoseconds now() const = 0;
};

}  // namespace vboard::gdb
