// Thumb-2 instruction decoding, as far as the emulated core needs it beside
// Unicorn: instruction lengths, which instructions touch the FPU, store to
// memory or move the stack pointer, and the memory a load or store is about
// to access given the registers (watchpoints, and locating a faulting access).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vboard::emu::thumb {

// A halfword whose top five bits are 11101, 11110 or 11111 starts a 32-bit instruction.
constexpr bool isWide(std::uint16_t first) { return (first >> 11) >= 0x1D; }

struct Instruction {
  std::uint16_t first = 0;
  std::uint16_t second = 0;  // 32-bit instructions only
  unsigned length = 2;
  bool wide() const { return length == 4; }
};

Instruction make(std::uint16_t first, std::uint16_t second);

// What a block analysis needs to know of one instruction.
struct Traits {
  bool fpu = false;        // a coprocessor 10/11 (FPU) instruction
  bool store = false;      // writes memory
  bool idleLoop = false;   // `b .` (or `b.w .`): branches to itself
  bool jump = false;       // always leaves the sequence (B, BL, BX, BLX, POP {..., PC})
  int spDelta = 0;         // known change of SP (negative: the stack grows)
  bool spUnknown = false;  // writes SP by an amount not known from the encoding
  // The alignment its address must have (0: any), for the accesses that
  // fault when unaligned (multiple, doubleword, exclusive, FPU). Those based
  // on SP or PC are aligned by construction and left out.
  unsigned alignment = 0;
};
Traits traits(const Instruction& insn);

enum class AccessKind { Read, Write };

struct MemoryAccess {
  std::uint32_t address;
  std::uint32_t size;  // bytes; several words for LDM/STM/PUSH/POP
  AccessKind kind;
};

// Register values as the instruction sees them: 0-12, 13 SP, 14 LR; the
// decoder computes PC-relative addresses itself.
using RegisterReader = std::function<std::uint32_t(unsigned)>;

// The memory the instruction at `pc` accesses (first access only for the rare
// instructions that both load and store), or nullopt if it touches none.
// Conditions (IT blocks) are not evaluated here.
std::optional<MemoryAccess> memoryAccess(const Instruction& insn, std::uint32_t pc,
                                         const RegisterReader& reg);

// Whether an ARM condition code holds for the given APSR flags (bits 31-28).
bool conditionPasses(unsigned cond, std::uint32_t apsr);

}  // namespace vboard::emu::thumb
