// The flashed image as the emulated STM32L476 receives it: an ARM ELF file,
// checked the way the core would meet it at reset (a vector table at the
// start of flash, an initial stack pointer in SRAM, a reset vector in Thumb
// state) and reduced to the bytes to place at their load addresses, plus the
// symbols that name addresses in diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/elf/elf_file.h"
#include "vboard/elf/variable_override.h"

namespace vboard::emu {

struct MemoryRegion {
  std::uint32_t base;
  std::uint32_t size;
  const char* name;
  bool contains(std::uint32_t address, std::uint64_t length = 1) const {
    return address >= base && length <= size && address - base <= size - length;
  }
};

inline constexpr MemoryRegion kFlash{0x08000000, 1u << 20, "flash"};
inline constexpr MemoryRegion kSram1{0x20000000, 96u << 10, "SRAM1"};

class ArmImage {
 public:
  struct Chunk {
    std::uint32_t address;  // load (physical) address
    std::vector<std::uint8_t> bytes;
  };

  // nullopt with one line in `error` (prefixed with the path) when the file
  // is not an image this board can boot.
  static std::optional<ArmImage> load(const std::string& path, std::string& error);
  static std::optional<ArmImage> fromElf(elf::ElfFile file, std::string& error);

  const std::vector<Chunk>& chunks() const { return chunks_; }

  // Gives an initialised variable another initial value, as a build with it
  // would: the bytes the start-up code copies to .data are patched where
  // they lie in flash (the load address, VMA - .data VMA + .data LMA). False
  // with one line naming the variable in `error` when it cannot be.
  bool applyOverride(const elf::VariableOverride& override, std::string& error);
  std::uint32_t initialStackPointer() const { return initialSp_; }
  std::uint32_t resetVector() const { return resetVector_; }

  // A defined symbol's address (the Thumb bit cleared for functions).
  std::optional<std::uint32_t> symbol(std::string_view name) const;
  // "main+0x1a" for an address inside a function or object, "" if none holds it.
  std::string describe(std::uint32_t address) const;

  // The stack as the linker script lays it out: it grows down from _estack;
  // _Min_Stack_Size bytes are reserved for it; below _ebss lie .data and .bss.
  std::uint32_t stackTop() const { return stackTop_; }
  std::uint32_t stackReserve() const { return stackReserve_; }
  std::uint32_t bssEnd() const { return bssEnd_; }

  const elf::ElfFile& elf() const { return file_; }

 private:
  explicit ArmImage(elf::ElfFile file) : file_(std::move(file)) {}
  bool check(std::string& error);

  struct Named {
    std::uint32_t address;
    std::uint32_t size;  // 0: up to the next symbol
    int rank;            // among aliases the lowest names the address: global, local, weak
    std::string name;
  };

  elf::ElfFile file_;
  std::vector<Chunk> chunks_;
  std::vector<Named> named_;  // functions and objects, by address
  std::uint32_t initialSp_ = 0;
  std::uint32_t resetVector_ = 0;
  std::uint32_t stackTop_ = 0;
  std::uint32_t stackReserve_ = 0;
  std::uint32_t bssEnd_ = 0;
};

}  // namespace vboard::emu
