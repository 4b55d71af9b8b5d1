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

  // The STM32L476RG as the board models it: 1 MiB of flash in 2 KiB pages,
  // the 96 KiB of SRAM1 the image links to, the peripherals and the
  // Cortex-M4 private peripheral bus (SRAM2 is not modelled).
  static MemoryMap stm32l476();

  // The region holding all of [address, address + size), if one does.
  const MemoryRegion* find(std::uint32_t address, std::uint32_t size) const;
  std::string xml() const;

 private:
  std::vector<MemoryRegion> regions_;
};

}  // namespace vboard::gdb
