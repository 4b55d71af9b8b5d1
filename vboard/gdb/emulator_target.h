// The emulated Cortex-M4 as the GDB server's DebugTarget: registers,
// memory, breakpoints, watchpoints and steps go to the emulator's debug
// interface, and virtual time is the board's clock.
#pragma once

#include "vboard/core/clock.h"
#include "vboard/emu/emulator.h"
#include "vboard/gdb/debug_target.h"

namespace vboard::gdb {

class EmulatorTarget : public DebugTarget {
 public:
  EmulatorTarget(emu::Emulator& emulator, const VirtualClock& clock)
      : emulator_(emulator), clock_(clock) {}

  std::uint64_t readRegister(CoreRegister reg) override;
  void writeRegister(CoreRegister reg, std::uint64_t value) override;
  bool readMemory(std::uint32_t address, std::span<std::uint8_t> out) override;
  bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> data,
                   std::string& refusal) override;
  void addBreakpoint(std::uint32_t address) override;
  void removeBreakpoint(std::uint32_t address) override;
  bool addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) override;
  void removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) override;
  StopReason step() override;
  StopReason runUntil(Picoseconds until) override;
  void reset() override;
  Picoseconds now() const override { return clock_.now(); }

 protected:
  StopReason reasonFor(Stop stop) const;

 private:
  emu::Emulator& emulator_;
  const VirtualClock& clock_;
};

}  // namespace vboard::gdb
