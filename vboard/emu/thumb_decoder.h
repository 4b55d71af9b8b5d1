// Thumb-2 decoding on Capstone (Debian's libcapstone, mode Thumb + M-class):
// each instruction's length and disassembly, and from its operands what the
// emulated core needs beside Unicorn (thumb.h's Traits, and how the address
// of its memory access derives from the registers).
//
// Capstone 4 leaves some of it out or gets it wrong on this profile, so that
// part is filled in here from the instruction and its operands:
// - the size of a memory access (its operands have none): from the instruction;
// - whether the access reads or writes (the memory operand's access flags are
//   often unset): from the instruction;
// - SP moved by PUSH.W, VPUSH, VPOP or MSR MSP/PSP (cs_regs_access misses or
//   misreports those): from the instruction and its register list;
// - the shift of a T32 register offset (`lshift` stays 0): from the operand's shift.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vboard/emu/thumb.h"

namespace vboard::emu::thumb {

// How the address of an instruction's memory access derives from the registers.
struct AddressForm {
  enum class Shape : std::uint8_t { None, Single, Multiple };
  Shape shape = Shape::None;
  AccessKind kind = AccessKind::Read;
  std::uint8_t base = 0;    // register 0-15
  std::int8_t index = -1;   // register added to the base, shifted left by `shift`
  std::uint8_t shift = 0;   //
  std::int32_t offset = 0;  // added to the base, before the access unless post-indexed
  bool postIndexed = false;
  bool wordAlignedPc = true;  // a PC base reads Align(PC + 4, 4); TBB and TBH use PC + 4
  bool descending = false;    // a multiple ending at the base (DB, PUSH)
  std::uint32_t size = 0;     // bytes: all the registers of a multiple
};

struct Decoded {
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
  std::vector<Decoded> decode(std::span<const std::uint8_t> code, std::uint32_t address);
  // The first instruction of `code`, with no IT block around it.
  std::optional<Decoded> decodeOne(std::span<const std::uint8_t> code, std::uint32_t address);

 private:
  std::size_t handle_ = 0;  // Capstone's csh
};

// The memory `insn` accesses given the registers (first access only for the
// rare instructions that both load and store), or nullopt if it touches none.
// Conditions (IT blocks) are not evaluated here.
std::optional<MemoryAccess> memoryAccess(const Decoded& insn, const RegisterReader& reg);

}  // namespace vboard::emu::thumb
