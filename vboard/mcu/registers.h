// Byte-lane handling shared by the register models. The STM32 peripherals
// accept byte, half-word and word accesses; a narrow access reaches only its
// own byte lanes of the 32-bit register behind it.
#pragma once

#include <array>
#include <cstdint>

#include "vboard/core/bus.h"

namespace vboard::mcu {

// A narrow write seen as a write of the lanes `mask` of the word at `reg`.
struct LaneWrite {
  std::uint32_t reg;    // word-aligned offset
  std::uint32_t value;  // shifted into place, zero outside `mask`
  std::uint32_t mask;   // the byte lanes written

  // The register's new content when it simply stores the written lanes.
  std::uint32_t merge(std::uint32_t old) const { return (old & ~mask) | value; }
};

inline std::uint32_t laneMask(std::uint32_t offset, unsigned size) {
  if (size >= 4) return 0xFFFFFFFFu;
  return ((1u << (size * 8)) - 1u) << ((offset & 3u) * 8);
}

inline LaneWrite lanes(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t mask = laneMask(offset, size);
  return LaneWrite{offset & ~3u, (value << ((offset & 3u) * 8)) & mask, mask};
}

// The bytes a narrow read returns from the word it falls in.
inline std::uint32_t narrow(std::uint32_t word, std::uint32_t offset, unsigned size) {
  if (size >= 4) return word;
  return (word >> ((offset & 3u) * 8)) & ((1u << (size * 8)) - 1u);
}

// A model whose registers are 32-bit words: it sees whole-word reads and
// lane-masked writes, whatever the access width on the bus.
class WordDevice : public BusDevice {
 public:
  std::uint32_t read(std::uint32_t offset, unsigned size) override {
    return narrow(readWord(offset & ~3u), offset, size);
  }
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
    writeWord(lanes(offset, size, value));
  }
  std::uint32_t peek(std::uint32_t offset, unsigned size) override {
    return narrow(peekWord(offset & ~3u), offset, size);
  }

 protected:
  virtual std::uint32_t readWord(std::uint32_t offset) = 0;
  // A debugger's read; models whose reads have side effects override it.
  virtual std::uint32_t peekWord(std::uint32_t offset) { return readWord(offset); }
  virtual void writeWord(const LaneWrite& w) = 0;
};

// A block of plain 32-bit registers: offsets past the implemented ones are
// reserved, read 0 and ignore writes (the device's writeWord decides what
// each implemented register keeps).
template <std::uint32_t SizeBytes>
class RegisterFile : public WordDevice {
 public:
  std::uint32_t reg(std::uint32_t offset) const {
    return offset / 4 < regs_.size() ? regs_[offset / 4] : 0;
  }

 protected:
  std::uint32_t readWord(std::uint32_t offset) override { return reg(offset); }

  std::array<std::uint32_t, SizeBytes / 4> regs_{};
};

}  // namespace vboard::mcu
