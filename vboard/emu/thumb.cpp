#include "vboard/emu/thumb.h"

#include <bit>

// Encodings as the Armv7-M architecture lays them out: the first halfword is
// `first`, the second `second`; field names follow the architecture's.
namespace vboard::emu::thumb {

namespace {

constexpr unsigned kSp = 13;
constexpr unsigned kPc = 15;

unsigned bits(std::uint32_t v, unsigned hi, unsigned lo) {
  return (v >> lo) & ((1u << (hi - lo + 1)) - 1u);
}
bool bit(std::uint32_t v, unsigned n) { return (v >> n) & 1u; }
unsigned count(std::uint32_t list) { return static_cast<unsigned>(std::popcount(list)); }
std::uint32_t literalBase(std::uint32_t pc) { return (pc + 4) & ~3u; }

// The modified immediate constant of the 32-bit data-processing instructions.
std::uint32_t expandImmediate(std::uint32_t imm12) {
  const std::uint32_t imm8 = imm12 & 0xFF;
  if (bits(imm12, 11, 10) == 0) {
    switch (bits(imm12, 9, 8)) {
      case 0:
        return imm8;
      case 1:
        return imm8 | (imm8 << 16);
      case 2:
        return (imm8 << 8) | (imm8 << 24);
      default:
        return imm8 * 0x01010101u;
    }
  }
  return std::rotr(0x80u | (imm12 & 0x7F), static_cast<int>(bits(imm12, 11, 7)));
}

bool isCoprocessorFpu(const Instruction& i) {
  return i.wide() && (i.first & 0xEC00) == 0xEC00 && (i.second & 0x0E00) == 0x0A00;
}

Traits narrowTraits(std::uint16_t op) {
  Traits t;
  if ((op & 0xF800) == 0xE000 || (op & 0xFF00) == 0x4700 || (op & 0xFF00) == 0xBD00) {
    t.jump = true;  // B, BX/BLX, POP {..., PC}
    t.idleLoop = op == 0xE7FE;
    if ((op & 0xFF00) == 0xBD00) t.spDelta = 4 * static_cast<int>(count(op & 0x1FF));
  } else if ((op & 0xFE00) == 0xB400) {  // PUSH
    t.store = true;
    t.spDelta = -4 * static_cast<int>(count(op & 0x1FF));
  } else if ((op & 0xFE00) == 0xBC00) {  // POP
    t.spDelta = 4 * static_cast<int>(count(op & 0x1FF));
  } else if ((op & 0xFF80) == 0xB080) {  // SUB SP, SP, #imm
    t.spDelta = -4 * static_cast<int>(op & 0x7F);
  } else if ((op & 0xFF80) == 0xB000) {  // ADD SP, SP, #imm
    t.spDelta = 4 * static_cast<int>(op & 0x7F);
  } else if ((op & 0xFC00) == 0x4400) {  // ADD/MOV (high registers)
    const unsigned rd = (bit(op, 7) << 3) | bits(op, 2, 0);
    const unsigned opcode = bits(op, 9, 8);
    if (rd == kSp && (opcode == 0 || opcode == 2)) t.spUnknown = true;
  } else if ((op & 0xF000) == 0xC000) {  // STM/LDM
    t.store = !bit(op, 11);
    t.alignment = 4;
  } else if ((op & 0xFE00) == 0x5000 || (op & 0xFE00) == 0x5200 || (op & 0xFE00) == 0x5400 ||
             (op & 0xF800) == 0x6000 || (op & 0xF800) == 0x7000 || (op & 0xF800) == 0x8000 ||
             (op & 0xF800) == 0x9000) {
    t.store = true;
  }
  return t;
}

Traits wideTraits(const Instruction& i) {
  Traits t;
  const std::uint16_t a = i.first;
  const std::uint16_t b = i.second;
  const unsigned rn = bits(a, 3, 0);
  const unsigned based = rn == kSp || rn == kPc ? 0 : 4;  // alignment when not SP/PC based
  if (isCoprocessorFpu(i)) {
    t.fpu = true;
    if ((a & 0xFE00) == 0xEC00 && (a & 0xFFE0) != 0xEC40) {  // VLDR/VSTR/VLDM/VSTM
      const bool load = bit(a, 4);
      t.store = !load;
      t.alignment = based;
      if (bits(a, 3, 0) == kSp && bit(a, 5)) {  // VPUSH / VPOP and friends with writeback
        const int words = static_cast<int>(b & 0xFF);
        t.spDelta = bit(a, 7) ? 4 * words : -4 * words;
      }
    }
    return t;
  }
  if ((a & 0xFE40) == 0xE800) {  // LDM/STM
    const bool load = bit(a, 4);
    t.store = !load;
    t.alignment = based;
    if (bits(a, 3, 0) == kSp && bit(a, 5)) {
      const int words = static_cast<int>(count(b));
      t.spDelta = bits(a, 8, 7) == 2 ? -4 * words : 4 * words;
    }
    return t;
  }
  if ((a & 0xFE40) == 0xE840) {  // dual, exclusive, table branch
    const unsigned op1 = bits(a, 8, 7), op2 = bits(a, 5, 4), op3 = bits(b, 7, 4);
    if (op1 == 0 && op2 == 0) t.store = true;  // STREX
    if (op1 == 1 && op2 == 0) t.store = true;  // STREXB/H/D
    if (op1 == 0 && op2 < 2) t.alignment = based;
    if (op1 == 1 && op2 < 2 && op3 == 5) t.alignment = based ? 2 : 0;  // LDREXH/STREXH
    const bool dual = (op1 < 2 && op2 >= 2) || op1 >= 2;
    if (dual) {
      t.store = !bit(a, 4);
      t.alignment = based;
      if (bits(a, 3, 0) == kSp && bit(a, 5)) {
        const int imm = 4 * static_cast<int>(b & 0xFF);
        t.spDelta = bit(a, 7) ? imm : -imm;
      }
    }
    return t;
  }
  if ((a & 0xFE00) == 0xF800) {  // single loads and stores
    const bool load = bit(a, 4);
    t.store = !load;
    if (load && bits(b, 15, 12) == kSp) t.spUnknown = true;
    if (bits(a, 3, 0) == kSp && !bit(a, 7) && bit(b, 11) && bit(b, 8)) {  // writeback
      const int imm = static_cast<int>(b & 0xFF);
      t.spDelta = bit(b, 9) ? imm : -imm;
    }
    return t;
  }
  if ((a & 0xF800) == 0xF000 && (b & 0x9000) == 0x9000) {  // B.W, BL
    t.jump = true;
    t.idleLoop = a == 0xF7FF && b == 0xBFFE;  // B.W to itself
    return t;
  }
  if ((a & 0xFFE0) == 0xF380 && (b & 0xD000) == 0x8000) {  // MSR
    const unsigned sysm = b & 0xFF;
    if (sysm == 8 || sysm == 9) t.spUnknown = true;  // MSP, PSP
    return t;
  }
  // Data processing with a destination in bits 11-8 of the second halfword.
  const bool modifiedImm = (a & 0xFA00) == 0xF000 && !bit(b, 15);
  const bool plainImm = (a & 0xFA00) == 0xF200 && !bit(b, 15);
  const bool shiftedReg = (a & 0xFE00) == 0xEA00;
  const bool registerOp = (a & 0xFF00) == 0xFA00 && bits(b, 15, 12) == 0xF;
  if (!(modifiedImm || plainImm || shiftedReg || registerOp)) return t;
  if (bits(b, 11, 8) != kSp) return t;
  const std::uint32_t imm12 = (bit(a, 10) << 11) | (bits(b, 14, 12) << 8) | (b & 0xFF);
  if (modifiedImm && rn == kSp && !bit(a, 4)) {
    const unsigned op = bits(a, 8, 5);
    if (op == 8) {  // ADD.W SP, SP, #const
      t.spDelta = static_cast<int>(expandImmediate(imm12));
      return t;
    }
    if (op == 13) {  // SUB.W SP, SP, #const
      t.spDelta = -static_cast<int>(expandImmediate(imm12));
      return t;
    }
  }
  if (plainImm && rn == kSp) {
    const unsigned op = bits(a, 8, 4);
    if (op == 0) {  // ADDW SP, SP, #imm12
      t.spDelta = static_cast<int>(imm12);
      return t;
    }
    if (op == 10) {  // SUBW SP, SP, #imm12
      t.spDelta = -static_cast<int>(imm12);
      return t;
    }
  }
  // Compares with S set and Rd 15 never get here; anything else writing SP does.
  t.spUnknown = true;
  return t;
}

std::optional<MemoryAccess> narrowAccess(std::uint16_t op, std::uint32_t pc,
                                         const RegisterReader& reg) {
  using K = AccessKind;
  if ((op & 0xF800) == 0x4800) {  // LDR (literal)
    return MemoryAccess{literalBase(pc) + 4 * (op & 0xFFu), 4, K::Read};
  }
  if ((op & 0xF000) == 0x5000) {  // register offset
    static constexpr std::uint32_t kSize[] = {4, 2, 1, 1, 4, 2, 1, 2};
    const unsigned opB = bits(op, 11, 9);
    const std::uint32_t address = reg(bits(op, 5, 3)) + reg(bits(op, 8, 6));
    return MemoryAccess{address, kSize[opB], opB < 3 ? K::Write : K::Read};
  }
  const K kind = bit(op, 11) ? K::Read : K::Write;
  const unsigned imm5 = bits(op, 10, 6), rn = bits(op, 5, 3);
  if ((op & 0xF000) == 0x6000) return MemoryAccess{reg(rn) + 4 * imm5, 4, kind};
  if ((op & 0xF000) == 0x7000) return MemoryAccess{reg(rn) + imm5, 1, kind};
  if ((op & 0xF000) == 0x8000) return MemoryAccess{reg(rn) + 2 * imm5, 2, kind};
  if ((op & 0xF000) == 0x9000) return MemoryAccess{reg(kSp) + 4 * (op & 0xFFu), 4, kind};
  if ((op & 0xFE00) == 0xB400) {  // PUSH
    const std::uint32_t size = 4 * count(op & 0x1FF);
    return MemoryAccess{reg(kSp) - size, size, K::Write};
  }
  if ((op & 0xFE00) == 0xBC00) return MemoryAccess{reg(kSp), 4 * count(op & 0x1FF), K::Read};
  if ((op & 0xF000) == 0xC000) {  // STM/LDM
    if ((op & 0xFF) == 0) return std::nullopt;
    return MemoryAccess{reg(bits(op, 10, 8)), 4 * count(op & 0xFF), kind};
  }
  return std::nullopt;
}

std::optional<MemoryAccess> wideAccess(const Instruction& i, std::uint32_t pc,
                                       const RegisterReader& reg) {
  using K = AccessKind;
  const std::uint16_t a = i.first;
  const std::uint16_t b = i.second;
  const unsigned rn = bits(a, 3, 0);
  const auto base = [&] { return rn == kPc ? literalBase(pc) : reg(rn); };
  const K kind = bit(a, 4) ? K::Read : K::Write;
  if ((a & 0xFE40) == 0xE800) {  // LDM/STM
    const std::uint32_t size = 4 * count(b);
    switch (bits(a, 8, 7)) {
      case 1:
        return MemoryAccess{reg(rn), size, kind};
      case 2:
        return MemoryAccess{reg(rn) - size, size, kind};
      default:
        return std::nullopt;
    }
  }
  if ((a & 0xFE40) == 0xE840) {
    const unsigned op1 = bits(a, 8, 7), op2 = bits(a, 5, 4), op3 = bits(b, 7, 4);
    if (op1 == 0 && op2 < 2) return MemoryAccess{reg(rn) + 4 * (b & 0xFFu), 4, kind};  // (LD|ST)REX
    if (op1 == 1 && op2 < 2) {
      if (op2 == 1 && op3 == 0) return MemoryAccess{base() + reg(b & 15u), 1, K::Read};      // TBB
      if (op2 == 1 && op3 == 1) return MemoryAccess{base() + 2 * reg(b & 15u), 2, K::Read};  // TBH
      static constexpr std::uint32_t kSize[] = {0, 0, 0, 0, 1, 2, 0, 8};
      if (op3 < 8 && kSize[op3] != 0) return MemoryAccess{reg(rn), kSize[op3], kind};
      return std::nullopt;
    }
    const std::uint32_t imm = 4 * (b & 0xFFu);  // LDRD/STRD
    const std::uint32_t offset = bit(a, 7) ? base() + imm : base() - imm;
    return MemoryAccess{bit(a, 8) ? offset : base(), 8, kind};
  }
  if ((a & 0xFE00) == 0xF800) {  // single
    const unsigned sizeField = bits(a, 6, 5);
    if (sizeField == 3) return std::nullopt;
    const std::uint32_t size = 1u << sizeField;
    if (kind == K::Read && bits(b, 15, 12) == kPc && size < 4) return std::nullopt;  // PLD, PLI
    if (rn == kPc) {
      const std::uint32_t imm = b & 0xFFFu;
      return MemoryAccess{bit(a, 7) ? literalBase(pc) + imm : literalBase(pc) - imm, size, kind};
    }
    if (bit(a, 7)) return MemoryAccess{reg(rn) + (b & 0xFFFu), size, kind};
    if (bit(b, 11)) {
      const std::uint32_t imm = b & 0xFFu;
      const std::uint32_t offset = bit(b, 9) ? reg(rn) + imm : reg(rn) - imm;
      return MemoryAccess{bit(b, 10) ? offset : reg(rn), size, kind};
    }
    if (bits(b, 11, 6) == 0) {
      return MemoryAccess{reg(rn) + (reg(b & 15u) << bits(b, 5, 4)), size, kind};
    }
    return std::nullopt;
  }
  if (isCoprocessorFpu(i) && (a & 0xFE00) == 0xEC00) {
    const bool p = bit(a, 8), u = bit(a, 7), w = bit(a, 5);
    const std::uint32_t imm = 4 * (b & 0xFFu);
    if (p && !w) {  // VLDR/VSTR
      return MemoryAccess{u ? base() + imm : base() - imm, bit(b, 8) ? 8u : 4u, kind};
    }
    if (!p && u) return MemoryAccess{reg(rn), imm, kind};             // VLDMIA/VSTMIA
    if (p && !u && w) return MemoryAccess{reg(rn) - imm, imm, kind};  // VLDMDB/VSTMDB
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Instruction make(std::uint16_t first, std::uint16_t second) {
  Instruction i;
  i.first = first;
  if (isWide(first)) {
    i.second = second;
    i.length = 4;
  }
  return i;
}

Traits traits(const Instruction& insn) {
  return insn.wide() ? wideTraits(insn) : narrowTraits(insn.first);
}

std::optional<MemoryAccess> memoryAccess(const Instruction& insn, std::uint32_t pc,
                                         const RegisterReader& reg) {
  return insn.wide() ? wideAccess(insn, pc, reg) : narrowAccess(insn.first, pc, reg);
}

bool conditionPasses(unsigned cond, std::uint32_t apsr) {
  const bool n = bit(apsr, 31), z = bit(apsr, 30), c = bit(apsr, 29), v = bit(apsr, 28);
  bool result = true;
  switch (cond >> 1) {
    case 0:
      result = z;
      break;
    case 1:
      result = c;
      break;
    case 2:
      result = n;
      break;
    case 3:
      result = v;
      break;
    case 4:
      result = c && !z;
      break;
    case 5:
      result = n == v;
      break;
    case 6:
      result = n == v && !z;
      break;
    default:
      return true;  // AL (and the unconditional 1111)
  }
  return (cond & 1) ? !result : result;
}

}  // namespace vboard::emu::thumb
