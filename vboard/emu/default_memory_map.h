// The Armv7-M default memory map (the Cortex-M4 with its MPU off), as far as
// a fault depends on it: where the core may fetch instructions, and where a
// store goes through the write buffer, so that a bus error on it is reported
// imprecisely, after the store has retired.
#pragma once

#include <cstdint>

namespace vboard::emu::default_memory_map {

// Instruction fetches from the peripheral region (0x40000000-0x5FFFFFFF), the
// external device regions (0xA0000000-0xDFFFFFFF) and the system region
// (0xE0000000 up) take MemManage IACCVIOL; elsewhere (code, SRAM, external
// RAM) the core fetches, and where no memory answers the bus reports an error.
constexpr bool executeNever(std::uint32_t address) {
  return (address >= 0x40000000 && address < 0x60000000) || address >= 0xA0000000;
}

// Every region but the private peripheral bus (0xE0000000-0xE00FFFFF,
// strongly ordered) is Normal or Device memory, written through the write
// buffer unless ACTLR.DISDEFWBUF turns that off.
constexpr bool buffered(std::uint32_t address) {
  return address < 0xE0000000 || address >= 0xE0100000;
}

constexpr const char* regionName(std::uint32_t address) {
  if (address < 0x20000000) return "code";
  if (address < 0x40000000) return "SRAM";
  if (address < 0x60000000) return "peripheral";
  if (address < 0xA0000000) return "external RAM";
  if (address < 0xE0000000) return "external device";
  if (address < 0xE0100000) return "private peripheral bus";
  return "vendor system";
}

}  // namespace vboard::emu::default_memory_map
