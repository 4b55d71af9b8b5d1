// The memory a debugger may touch, as GDB's memory-map XML describes it:
// flash (written only through the vFlash packets, in erase blocks) and RAM
// (everything read and written directly, peripherals included).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vboard::gdb {

struct MemoryRegion {
  enum class Kind { Flash, Ram };
  Kind kind;
  std::uint32_t start;
  std::uint32_t length;
  std::uint32_t blockSize = 0;  // flash erase block

  bool contains(std::uint32_t address, std::uint32_t size) const {
    return address >= start && address - start < length && size <= length - (address - start);
  }
};

class MemoryMap {
 public:
  explicit MemoryMap(std::vector<MemoryRegion> regions) : regions_(std::move(regions)) {}

  // STM32L476RG: 1 MiB of flash in 2 KiB pages, SRAM2 at 0x10000000, SRAM1
  // with the SRAM2 alias after it at 0x20000000, the peripherals and the
  // Cortex-M4 private peripheral bus.
  static MemoryMap stm32l476();

  // The region holding all of [address, address + size), if one does.
  const MemoryRegion* find(std::uint32_t address, std::uint32_t size) const;
  std::string xml() const;

 private:
  std::vector<MemoryRegion> regions_;
};

}  // namespace vboard::gdb
