/*
 * Adapts the emulator's debug interface to DebugTarget. Register and watch kinds are cast or
 * switched between the two enumerations, and every call is forwarded to the emulator. The
 * emulator's stop codes, together with the address and access kind from debugStop() and the text
 * from haltReason(), are folded into a StopReason.
 */
#include "vboard/gdb/emulator_target.h"

namespace vboard::gdb {

namespace {

// Both enumerations list the registers in the same order.
emu::CoreRegister core(CoreRegister reg) { return static_cast<emu::CoreRegister>(reg); }
// The cast in core() relies on both lists being in the same order; these checks pin the last
// register and two in between, so an entry added or dropped in only one list before those
// positions fails to compile.
static_assert(static_cast<int>(emu::CoreRegister::D15) == static_cast<int>(CoreRegister::D15));
static_assert(static_cast<int>(emu::CoreRegister::FPSCR) == static_cast<int>(CoreRegister::FPSCR));
static_assert(static_cast<int>(emu::CoreRegister::XPSR) == static_cast<int>(CoreRegister::XPSR));

// Access is returned both from its own case and, for any value outside the enumeration, after the
// switch.
emu::WatchKind core(WatchKind kind) {
  switch (kind) {
    case WatchKind::Write:
      return emu::WatchKind::Write;
    case WatchKind::Read:
      return emu::WatchKind::Read;
    case WatchKind::Access:
      break;
  }
  return emu::WatchKind::Access;
}

}  // namespace

std::uint64_t EmulatorTarget::readRegister(CoreRegister reg) {
  return emulator_.readRegister(core(reg));
}

void EmulatorTarget::writeRegister(CoreRegister reg, std::uint64_t value) {
  emulator_.writeRegister(core(reg), value);
}

bool EmulatorTarget::readMemory(std::uint32_t address, std::span<std::uint8_t> out) {
  return emulator_.readMemory(address, out);
}

bool EmulatorTarget::writeMemory(std::uint32_t address, std::span<const std::uint8_t> data,
                                 std::string& refusal) {
  return emulator_.writeMemory(address, data, refusal);
}

void EmulatorTarget::addBreakpoint(std::uint32_t address) { emulator_.addBreakpoint(address); }

void EmulatorTarget::removeBreakpoint(std::uint32_t address) {
  emulator_.removeBreakpoint(address);
}

bool EmulatorTarget::addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  return emulator_.addWatchpoint(address, length, core(kind));
}

void EmulatorTarget::removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  emulator_.removeWatchpoint(address, length, core(kind));
}

StopReason EmulatorTarget::step() { return reasonFor(emulator_.step()); }

StopReason EmulatorTarget::runUntil(Picoseconds until) {
  return reasonFor(emulator_.runUntil(until));
}

void EmulatorTarget::reset() { emulator_.resetSystem(); }

// debugStop() is read for every stop, but only breakpoints and watchpoints take its address, and
// only watchpoints take its access kind.
StopReason EmulatorTarget::reasonFor(Stop stop) const {
  StopReason r;
  const emu::DebugStop& at = emulator_.debugStop();
  switch (stop) {
    case Stop::Stepped:
      r.kind = StopReason::Kind::Stepped;
      break;
    case Stop::Breakpoint:
      r.kind = StopReason::Kind::Breakpoint;
      r.address = at.address;
      break;
    case Stop::Watchpoint:
      r.kind = StopReason::Kind::Watchpoint;
      r.address = at.address;
      // Only a Read access is reported as Read; write and access hits both come out as Write.
      r.watch = at.access == emu::WatchKind::Read ? WatchKind::Read : WatchKind::Write;
      break;
    case Stop::TimeReached:
    case Stop::Interrupted:  // the session looks at the client and goes on
      r.kind = StopReason::Kind::TimeReached;
      break;
    case Stop::Fault:
    // A halt and a fault both reach the session as a fault, with the emulator's halt reason as the
    // text the client is shown.
    case Stop::Halted:
      r.kind = StopReason::Kind::Fault;
      r.detail = emulator_.haltReason();
      break;
  }
  return r;
}

}  // namespace vboard::gdb
