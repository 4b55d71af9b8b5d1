// Thumb-2 decoding, as far as the emulated core needs it beside Unicorn, on
// Capstone (Debian's libcapstone, Thumb + M-class): each instruction's length
// and disassembly (fault lines), which instructions touch the FPU, store to
// memory or move the stack pointer, and the memory a load or store is about
// to access given the registers (watchpoints, alignment faults, locating a
// faulting access).
//
// Capstone 4 leaves some of it out or gets it wrong on this profile, so that
// part is filled in here from the instruction and its operands:
// - the size of a memory access (its operands have none): from the instruction;
// - whether the access reads or writes (the memory operand's access flags are
//   often unset): from the instruction;
// - SP moved by PUSH.W, VPUSH, VPOP or MSR MSP/PSP (cs_regs_access misses or
//   misreports those): from the instruction and its register list;
// - the shift of a T32 register offset (`lshift` stays 0): from the operand's shift;
// - the base of TBB and TBH on PC (PC + 4, where other loads align it);
// - the length of an encoding it does not know (isWide below);
// - whether a condition holds (conditionPasses below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vboard::emu::thumb {

// A halfword whose top five bits are 11101, 11110 or 11111 starts a 32-bit
// instruction: the length of what Capstone cannot decode (an undefined
// instruction still has one, to step over or to report).
constexpr bool isWide(std::uint16_t first) { return (first >> 11) >= 0x1D; }

// What the block analysis needs to know of one instruction.
struct Traits {
  bool fpu = false;        // a coprocessor 10/11 (FPU) instruction
  bool store = false;      // writes memory
  bool idleLoop = false;   // `b .` (or `b.w .`): branches to itself
  bool jump = false;       // always leaves the sequence (an unconditional write of PC)
  int spDelta = 0;         // known change of SP (negative: the stack grows)
  bool spUnknown = false;  // writes SP (or MSP, PSP) by an amount the encoding does not give
  // The alignment its address must have (0: any), for the accesses that
  // fault when unaligned (multiple, doubleword, exclusive, FPU). Those based
  // on SP or PC are aligned by construction and left out.
  unsigned alignment = 0;
};

enum class AccessKind { Read, Write };

struct MemoryAccess {
  std::uint32_t address;
  std::uint32_t size;  // bytes; several words for LDM/STM/PUSH/POP
  AccessKind kind;
};

// Register values as the instruction sees them: 0-12, 13 SP, 14 LR; PC-relative
// addresses come from the instruction's own address.
using RegisterReader = std::function<std::uint32_t(unsigned)>;

// Whether an ARM condition code holds for the given APSR flags (bits 31-28).
bool conditionPasses(unsigned cond, std::uint32_t apsr);

// How the address of an instruction's memory access derives from the registers.
struct AddressForm {
  enum class Shape : std::uint8_t { None, Single, Multiple };
  Shape shape = Shape::None;
  AccessKind kind = AccessKind::Read;
  std::uint8_t base = 0;   // register 0-15
  std::int8_t index = -1;  // register added to the base, shifted left by `shift`
  std::uint8_t shift = 0;
  std::int32_t offset = 0;  // added to the base, before the access unless post-indexed
  bool postIndexed = false;
  bool wordAlignedPc = true;  // a PC base reads Align(PC + 4, 4); TBB and TBH use PC + 4
  bool descending = false;    // a multiple ending at the base (DB, PUSH)
  std::uint32_t size = 0;     // bytes: all the registers of a multiple
};

struct Instruction {
  std::uint32_t address = 0;
  unsigned length = 2;
  std::uint32_t encoding = 0;  // a 32-bit one with its first halfword in the upper half
  std::string text;  // "vmov s0, r0"; ".inst.n 0xde42" when Capstone knows no such encoding
  Traits traits;
  AddressForm access;
  bool wide() const { return length == 4; }
};

class Decoder {
 public:
  // Throws std::runtime_error when Capstone cannot be opened.
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The instructions of `code`, which starts at `address`, in order; an IT
  // block's conditions are followed from its IT instruction on. A last
  // instruction cut short by the end of `code` is left out.
  std::vector<Instruction> decode(std::span<const std::uint8_t> code, std::uint32_t address);
  // The first instruction of `code`, with no IT block around it.
  std::optional<Instruction> decodeOne(std::span<const std::uint8_t> code, std::uint32_t address);

 private:
  std::size_t handle_ = 0;  // Capstone's csh
};

// The memory `insn` accesses given the registers (first access only for the
// rare instructions that both load and store), or nullopt if it touches none.
// Conditions (IT blocks) are not evaluated here.
std::optional<MemoryAccess> memoryAccess(const Instruction& insn, const RegisterReader& reg);

}  // namespace vboard::emu::thumb
