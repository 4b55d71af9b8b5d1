/*
 * Decodes Thumb code for the Cortex-M4 with Capstone in Thumb and M-class mode, with detail on,
 * into Instruction records. Besides the text and raw encoding, each record carries what the
 * emulator uses later without decoding again: FPU use, unconditional jumps, branch-to-self idle
 * loops, how a load or store forms its address, required alignment and stack-pointer changes.
 * Decoder::decode walks a buffer and puts a .inst placeholder for each encoding Capstone rejects,
 * so the following addresses stay in step. memoryAccess later evaluates a stored AddressForm
 * against live register values, and conditionPasses tests a condition code against APSR flags.
 */
#include "vboard/emu/thumb.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <stdexcept>

namespace vboard::emu::thumb {

namespace {

constexpr unsigned kSp = 13;
constexpr unsigned kPc = 15;

csh handleOf(std::size_t h) { return static_cast<csh>(h); }

bool bit(std::uint32_t v, unsigned n) { return (v >> n) & 1u; }

// 0-15 for the core registers, -1 for any other.
int coreRegister(unsigned reg) {
  // Maps Capstone's R0-R12 by offset from ARM_REG_R0, and SP, LR and PC to 13, 14 and 15.
  if (reg >= ARM_REG_R0 && reg <= ARM_REG_R12) return static_cast<int>(reg - ARM_REG_R0);
  switch (reg) {
    case ARM_REG_SP:
      return kSp;
    case ARM_REG_LR:
      return 14;
    case ARM_REG_PC:
      return kPc;
    default:
      return -1;
  }
}

// Bytes an FPU register moves to or from memory.
std::uint32_t fpuRegisterBytes(unsigned reg) {
  // D registers move 8 bytes. S registers, and any other register, count as 4.
  return reg >= ARM_REG_D0 && reg <= ARM_REG_D31 ? 8 : 4;
}

bool inGroup(const cs_detail& d, unsigned group) {
  for (unsigned i = 0; i < d.groups_count; ++i) {
    if (d.groups[i] == group) return true;
  }
  return false;
}

// Asks Capstone which registers the instruction writes. A failed query counts as not written.
bool writesRegister(csh h, const cs_insn& insn, unsigned reg) {
  cs_regs read, written;
  std::uint8_t readCount = 0, writtenCount = 0;
  if (cs_regs_access(h, &insn, read, &readCount, written, &writtenCount) != CS_ERR_OK) return false;
  for (unsigned i = 0; i < writtenCount; ++i) {
    if (written[i] == reg) return true;
  }
  return false;
}

// The loads and stores of one or two registers, with the bytes they move
// (Capstone's operands give no access size). 0: not one of them.
struct SingleAccess {
  std::uint32_t size = 0;
  bool store = false;
  // 0 means no requirement: plain loads and stores follow CCR, checked elsewhere.
  unsigned alignment = 0;  // needed whatever CCR.UNALIGN_TRP says
};

// Exclusives and LDRD/STRD carry their own alignment, the rest none. TBB and TBH count as 1- and
// 2-byte reads from the branch table.
SingleAccess singleAccess(unsigned id) {
  switch (id) {
    case ARM_INS_LDR:
    case ARM_INS_LDRT:
      return {4, false, 0};
    case ARM_INS_STR:
    case ARM_INS_STRT:
      return {4, true, 0};
    case ARM_INS_LDRB:
    case ARM_INS_LDRSB:
    case ARM_INS_LDRBT:
    case ARM_INS_LDRSBT:
    case ARM_INS_LDREXB:
      return {1, false, 0};
    case ARM_INS_STRB:
    case ARM_INS_STRBT:
    case ARM_INS_STREXB:
      return {1, true, 0};
    case ARM_INS_LDRH:
    case ARM_INS_LDRSH:
    case ARM_INS_LDRHT:
    case ARM_INS_LDRSHT:
      return {2, false, 0};
    case ARM_INS_STRH:
    case ARM_INS_STRHT:
      return {2, true, 0};
    case ARM_INS_LDREXH:
      return {2, false, 2};
    case ARM_INS_STREXH:
      return {2, true, 2};
    case ARM_INS_LDREX:
      return {4, false, 4};
    case ARM_INS_STREX:
      return {4, true, 4};
    case ARM_INS_LDRD:
      return {8, false, 4};
    case ARM_INS_STRD:
      return {8, true, 4};
    case ARM_INS_VLDR:  // the size is the register's
      return {4, false, 4};
    case ARM_INS_VSTR:
      return {4, true, 4};
    case ARM_INS_TBB:
      return {1, false, 0};
    case ARM_INS_TBH:
      return {2, false, 0};
    default:
      return {};
  }
}

// Load and store multiple: where the register list starts, whether it
// stores, and whether the block ends at the base (DB, PUSH).
struct MultipleAccess {
  bool is = false;
  bool store = false;
  bool descending = false;
  bool onSp = false;           // PUSH, POP, VPUSH, VPOP: SP is the base and always written back
  unsigned firstRegister = 1;  // operand index of the first listed register
  bool fpu = false;
};

// PUSH, POP, VPUSH and VPOP have SP as an implicit base, so their register list starts at operand
// 0. The others list registers after the base operand.
MultipleAccess multipleAccess(unsigned id) {
  switch (id) {
    case ARM_INS_LDM:
      return {true, false, false, false, 1, false};
    case ARM_INS_LDMDB:
      return {true, false, true, false, 1, false};
    case ARM_INS_STM:
      return {true, true, false, false, 1, false};
    case ARM_INS_STMDB:
      return {true, true, true, false, 1, false};
    case ARM_INS_POP:
      return {true, false, false, true, 0, false};
    case ARM_INS_PUSH:
      return {true, true, true, true, 0, false};
    case ARM_INS_VLDMIA:
      return {true, false, false, false, 1, true};
    case ARM_INS_VLDMDB:
      return {true, false, true, false, 1, true};
    case ARM_INS_VSTMIA:
      return {true, true, false, false, 1, true};
    case ARM_INS_VSTMDB:
      return {true, true, true, false, 1, true};
    case ARM_INS_VPOP:
      return {true, false, false, true, 0, true};
    case ARM_INS_VPUSH:
      return {true, true, true, true, 0, true};
    default:
      return {};
  }
}

// Sums the listed registers into one block. PUSH {r4-r7, lr} gives size 20, descending, and
// spDelta -20, and memoryAccess then reports the 20 bytes below SP.
void decodeMultiple(const cs_arm& arm, const MultipleAccess& m, Instruction& out) {
  AddressForm& a = out.access;
  a.shape = AddressForm::Shape::Multiple;
  a.kind = m.store ? AccessKind::Write : AccessKind::Read;
  a.descending = m.descending;
  const int base = m.onSp ? static_cast<int>(kSp) : coreRegister(arm.operands[0].reg);
  // A base that is not a core register is stored as 0.
  a.base = static_cast<std::uint8_t>(base < 0 ? 0 : base);
  std::uint32_t bytes = 0;
  for (unsigned i = m.firstRegister; i < arm.op_count; ++i) {
    bytes += m.fpu ? fpuRegisterBytes(arm.operands[i].reg) : 4;
  }
  a.size = bytes;
  out.traits.store = m.store;
  // Word alignment is required for every base but SP and PC.
  if (base != static_cast<int>(kSp) && base != static_cast<int>(kPc)) out.traits.alignment = 4;
  // SP changes only when it is the base and is written back.
  if (base == static_cast<int>(kSp) && (m.onSp || arm.writeback)) {
    out.traits.spDelta = m.descending ? -static_cast<int>(bytes) : static_cast<int>(bytes);
  }
}

// Uses the last memory operand. It leaves the access empty when there is none or when the base is
// not a core register.
void decodeSingle(unsigned id, const cs_arm& arm, const SingleAccess& s, Instruction& out) {
  int memory = -1;
  for (int i = 0; i < arm.op_count; ++i) {
    if (arm.operands[i].type == ARM_OP_MEM) memory = i;
  }
  if (memory < 0) return;
  const arm_op_mem& mem = arm.operands[memory].mem;
  const int base = coreRegister(mem.base);
  if (base < 0) return;
  AddressForm& a = out.access;
  a.shape = AddressForm::Shape::Single;
  a.kind = s.store ? AccessKind::Write : AccessKind::Read;
  a.base = static_cast<std::uint8_t>(base);
  a.size = s.size;
  // VLDR/VSTR move 8 bytes for a D register and 4 for an S register.
  if (id == ARM_INS_VLDR || id == ARM_INS_VSTR) a.size = fpuRegisterBytes(arm.operands[0].reg);
  // TBB and TBH read from PC+4 as is; other PC-relative loads use PC+4 rounded down to a word.
  a.wordAlignedPc = id != ARM_INS_TBB && id != ARM_INS_TBH;
  if (const int index = coreRegister(mem.index); mem.index != ARM_REG_INVALID && index >= 0) {
    a.index = static_cast<std::int8_t>(index);
    // Capstone 4 leaves `lshift` at 0 for the T32 forms; the operand's shift has it.
    const auto& shift = arm.operands[memory].shift;
    a.shift = static_cast<std::uint8_t>(shift.type == ARM_SFT_LSL ? shift.value : mem.lshift);
  }
  a.offset = mem.disp;
  // Post-indexed: the offset is an operand of its own after the memory operand.
  if (arm.writeback && memory + 1 < arm.op_count && arm.operands[memory + 1].type == ARM_OP_IMM) {
    const cs_arm_op& post = arm.operands[memory + 1];
    a.postIndexed = true;
    // A minus offset arrives as a positive immediate with `subtracted` set, so it is negated: ldr
    // r0, [r1], #-4 gives offset -4.
    a.offset = post.subtracted && post.imm > 0 ? -post.imm : post.imm;
  }
  out.traits.store = s.store;
  if (base != static_cast<int>(kSp) && base != static_cast<int>(kPc)) {
    out.traits.alignment = s.alignment;
  }
  // Writeback on SP moves it by the immediate offset: ldr r0, [sp], #4 gives spDelta 4. A register
  // index adds nothing.
  if (base == static_cast<int>(kSp) && arm.writeback) out.traits.spDelta = a.offset;
}

// ADD/SUB SP, SP, #imm (and the two-operand forms `add sp, #imm`).
std::optional<int> immediateSpAdjust(unsigned id, const cs_arm& arm) {
  const bool add = id == ARM_INS_ADD || id == ARM_INS_ADDW;
  const bool sub = id == ARM_INS_SUB || id == ARM_INS_SUBW;
  if (!(add || sub) || arm.op_count < 2) return std::nullopt;
  const cs_arm_op& last = arm.operands[arm.op_count - 1];
  const auto isSp = [](const cs_arm_op& op) {
    return op.type == ARM_OP_REG && op.reg == ARM_REG_SP;
  };
  if (!isSp(arm.operands[0]) || last.type != ARM_OP_IMM) return std::nullopt;
  if (arm.op_count == 3 && !isSp(arm.operands[1])) return std::nullopt;
  // sub sp, sp, #16 gives -16. The three-operand form also needs SP as the source.
  return add ? last.imm : -last.imm;
}

bool writesStackPointerRegister(const cs_insn& insn) {
  // MSR MSP/PSP: Capstone reports no register written.
  const cs_arm& arm = insn.detail->arm;
  if (insn.id != ARM_INS_MSR || arm.op_count == 0) return false;
  const cs_arm_op& op = arm.operands[0];
  return op.type == ARM_OP_SYSREG && (op.reg == ARM_SYSREG_MSP || op.reg == ARM_SYSREG_PSP);
}

Instruction convert(csh h, const cs_insn& insn) {
  Instruction out;
  out.address = static_cast<std::uint32_t>(insn.address);
  out.length = insn.size;
  const auto half = [&](unsigned i) {
    return static_cast<std::uint32_t>(insn.bytes[i] | (insn.bytes[i + 1] << 8));
  };
  // A 32-bit encoding keeps its first halfword high: bytes 00 F0 00 B8 give 0xF000B800.
  out.encoding = insn.size == 4 ? (half(0) << 16) | half(2) : half(0);
  out.text = insn.mnemonic;
  if (insn.op_str[0] != '\0') out.text += std::string(" ") + insn.op_str;

  const cs_detail& detail = *insn.detail;
  const cs_arm& arm = detail.arm;
  Traits& t = out.traits;
  t.fpu = inGroup(detail, ARM_GRP_VFP2) || inGroup(detail, ARM_GRP_VFP3) ||
          inGroup(detail, ARM_GRP_VFP4) || inGroup(detail, ARM_GRP_FPARMV8) ||
          inGroup(detail, ARM_GRP_DPVFP) || inGroup(detail, ARM_GRP_NEON);
  // A missing condition code counts as always. CBZ and CBNZ branch conditionally without one, so
  // they are excluded from jumps.
  const bool always = arm.cc == ARM_CC_AL || arm.cc == ARM_CC_INVALID;
  const bool conditionalBranch = insn.id == ARM_INS_CBZ || insn.id == ARM_INS_CBNZ;
  t.jump = always && !conditionalBranch &&
           (inGroup(detail, ARM_GRP_JUMP) || writesRegister(h, insn, ARM_REG_PC));
  // An unconditional B to its own address is marked as an idle loop.
  t.idleLoop = insn.id == ARM_INS_B && always && arm.op_count == 1 &&
               arm.operands[0].type == ARM_OP_IMM &&
               static_cast<std::uint32_t>(arm.operands[0].imm) == out.address;

  if (const MultipleAccess m = multipleAccess(insn.id); m.is) {
    decodeMultiple(arm, m, out);
  } else if (const SingleAccess s = singleAccess(insn.id); s.size != 0) {
    decodeSingle(insn.id, arm, s, out);
  } else if (const auto adjust = immediateSpAdjust(insn.id, arm)) {
    t.spDelta = *adjust;
    // An immediate SP adjust is fully described by spDelta, so the spUnknown test is skipped.
    return out;
  }
  // SP writes that spDelta does not account for make SP unknown: MSR to MSP or PSP, or any other
  // SP write except a multiple or writeback on an SP base. mov sp, r0 is one such write.
  if (t.spDelta == 0 &&
      (writesStackPointerRegister(insn) ||
       (writesRegister(h, insn, ARM_REG_SP) && out.access.shape != AddressForm::Shape::Multiple &&
        !(arm.writeback && out.access.base == kSp)))) {
    t.spUnknown = true;
  }
  return out;
}

// Placeholder for an encoding Capstone rejects. Callers first check that the span holds the whole
// instruction.
Instruction undecodable(std::span<const std::uint8_t> code, std::uint32_t address) {
  Instruction out;
  out.address = address;
  const auto half = [&](std::size_t i) {
    return static_cast<std::uint16_t>(code[i] | (code[i + 1] << 8));
  };
  const std::uint16_t first = half(0);
  char text[32];
  if (isWide(first)) {
    out.length = 4;
    out.encoding = (std::uint32_t{first} << 16) | half(2);
    std::snprintf(text, sizeof text, ".inst.w 0x%08x", out.encoding);
  } else {
    out.encoding = first;
    std::snprintf(text, sizeof text, ".inst.n 0x%04x", out.encoding);
  }
  out.text = text;
  return out;
}

// Bytes the instruction at the start of `code` takes, by its first halfword.
std::size_t lengthAt(std::span<const std::uint8_t> code) {
  return isWide(static_cast<std::uint16_t>(code[0] | (code[1] << 8))) ? 4 : 2;
}

}  // namespace

// Throws if Capstone cannot open. Detail mode is needed for the operands, groups and register
// lists that convert reads.
Decoder::Decoder() {
  csh h = 0;
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h) != CS_ERR_OK) {
    throw std::runtime_error("emulated core: Capstone cannot decode Thumb for the Cortex-M4");
  }
  cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
  handle_ = h;
}

Decoder::~Decoder() {
  csh h = handleOf(handle_);
  cs_close(&h);
}

// Stops when fewer than two bytes remain, or when a trailing 32-bit instruction is cut off; those
// bytes get no entry.
std::vector<Instruction> Decoder::decode(std::span<const std::uint8_t> code,
                                         std::uint32_t address) {
  const csh h = handleOf(handle_);
  std::vector<Instruction> out;
  std::size_t offset = 0;
  while (offset + 2 <= code.size()) {
    // cs_disasm starts with no IT block and stops at an encoding it does not know.
    cs_insn* insns = nullptr;
    // A count of 0 asks for as many instructions as decode before the first unknown encoding.
    const std::size_t n =
        cs_disasm(h, code.data() + offset, code.size() - offset, address + offset, 0, &insns);
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(convert(h, insns[i]));
      offset += insns[i].size;
    }
    cs_free(insns, n);
    if (offset + 2 > code.size()) break;
    const std::size_t length = lengthAt(code.subspan(offset));
    if (offset + length > code.size()) break;
    // Skips the rejected encoding by its length so the next cs_disasm call starts on the following
    // instruction.
    out.push_back(undecodable(code.subspan(offset), address + static_cast<std::uint32_t>(offset)));
    offset += length;
  }
  return out;
}

std::optional<Instruction> Decoder::decodeOne(std::span<const std::uint8_t> code,
                                              std::uint32_t address) {
  // nullopt only when the bytes are too few. An unknown encoding still yields a placeholder.
  if (code.size() < 2) return std::nullopt;
  const std::size_t length = lengthAt(code);
  if (length > code.size()) return std::nullopt;
  const csh h = handleOf(handle_);
  cs_insn* insn = nullptr;
  if (cs_disasm(h, code.data(), length, address, 1, &insn) == 1) {
    Instruction out = convert(h, *insn);
    cs_free(insn, 1);
    return out;
  }
  return undecodable(code, address);
}

// nullopt for instructions without a memory access. A descending multiple reports its lowest
// address: STMDB r0 of three registers with r0 = 0x20000100 gives 0x200000F4 for 12 bytes.
std::optional<MemoryAccess> memoryAccess(const Instruction& insn, const RegisterReader& reg) {
  const AddressForm& a = insn.access;
  if (a.shape == AddressForm::Shape::None || a.size == 0) return std::nullopt;
  std::uint32_t base = 0;
  if (a.base == kPc) {
    base = a.wordAlignedPc ? (insn.address + 4) & ~3u : insn.address + 4;
  } else {
    base = reg(a.base);
  }
  if (a.shape == AddressForm::Shape::Multiple) {
    return MemoryAccess{a.descending ? base - a.size : base, a.size, a.kind};
  }
  std::uint32_t address = base;
  // The index register is shifted left by the decoded amount.
  if (a.index >= 0) address += reg(static_cast<unsigned>(a.index)) << a.shift;
  // A post-indexed access uses the base unchanged; the offset only feeds the writeback.
  if (!a.postIndexed) address += static_cast<std::uint32_t>(a.offset);
  return MemoryAccess{address, a.size, a.kind};
}

// cond >> 1 picks the test and bit 0 inverts it. Cond 0xB (LT) tests n == v and inverts, so N=1
// with V=0 passes. 0xE and 0xF always pass.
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
