// The Thumb-2 decoding the emulated core relies on beside Unicorn: which
// memory an instruction is about to touch (watchpoints, locating a faulting
// access, alignment faults), how blocks move the stack pointer and use the
// FPU, and the disassembly fault lines show. Encodings from the GNU assembler
// for the Cortex-M4.
#include "vboard/emu/thumb.h"

#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "vboard/elf/elf_file.h"

namespace {

using namespace vboard::emu::thumb;

// A fixed register file for computing addresses; any register not listed reads as 0. For example,
// "ldrb r1, [r2, r3]" gives 0x20000200 + 3 = 0x20000203.
std::uint32_t reg(unsigned r) {
  switch (r) {
    case 0:
      return 0x200;
    case 1:
      return 0x20000100;
    case 2:
      return 0x20000200;
    case 3:
      return 3;
    case 13:
      return 0x20001000;
    default:
      return 0;
  }
}

// One instruction from its halfwords (the second only for a 32-bit one).
Instruction decode(Decoder& decoder, std::uint16_t first, std::uint16_t second,
                   std::uint32_t address) {
  // The halfwords are laid out low byte first, as Thumb code is stored in memory.
  const std::uint8_t bytes[] = {
      static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8),
      static_cast<std::uint8_t>(second), static_cast<std::uint8_t>(second >> 8)};
  const auto insn = decoder.decodeOne(bytes, address);
  // A failed decode is recorded as a test failure. A default Instruction is returned so the
  // caller's checks still run and report against it.
  EXPECT_TRUE(insn.has_value());
  return insn.value_or(Instruction{});
}

// pc is the address the instruction is decoded at. access is empty for instructions that touch no
// memory.
struct Case {
  std::uint16_t first, second;
  std::uint32_t pc;
  std::optional<MemoryAccess> access;
  const char* text;  // as the fault lines show it
};

// Post-indexed forms access the base register's value before the update. For example, "ldr r0,
// [r1], #-4" reads at 0x20000100 itself. Register lists access 4 bytes per core register and 4 per
// single-precision or 8 per double-precision register. A push starts below SP: three registers
// give 0x20001000 - 12 = 0x20000FF4.
TEST(ThumbDecoding, MemoryAccessOfEachAddressingForm) {
  constexpr auto R = AccessKind::Read;
  constexpr auto W = AccessKind::Write;
  // Worked values for the literal forms. A literal reads from PC + 4 aligned down to 4 plus the
  // offset: at 0x08000002, 0x08000006 aligns to 0x08000004, and + 8 gives 0x0800000C. Shifted
  // indexes wrap at 32 bits: 0x20000100 + (0x20000200 << 2) = 0xA0000900.
  const Case cases[] = {
      {0x4802, 0, 0x08000000, MemoryAccess{0x0800000C, 4, R}, "ldr r0, [pc, #8]"},
      {0x5CD1, 0, 0, MemoryAccess{0x20000203, 1, R}, "ldrb r1, [r2, r3]"},
      {0x80D1, 0, 0, MemoryAccess{0x20000206, 2, W}, "strh r1, [r2, #6]"},
      {0x9103, 0, 0, MemoryAccess{0x2000100C, 4, W}, "str r1, [sp, #0xc]"},
      {0xB530, 0, 0, MemoryAccess{0x20000FF4, 12, W}, "push {r4, r5, lr}"},
      {0xBD10, 0, 0, MemoryAccess{0x20001000, 8, R}, "pop {r4, pc}"},
      {0xC203, 0, 0, MemoryAccess{0x20000200, 8, W}, "stm r2!, {r0, r1}"},
      {0xF8D1, 0x0123, 0, MemoryAccess{0x20000223, 4, R}, "ldr.w r0, [r1, #0x123]"},
      {0xF851, 0x0C08, 0, MemoryAccess{0x200000F8, 4, R}, "ldr r0, [r1, #-0x8]"},
      {0xF841, 0x0F04, 0, MemoryAccess{0x20000104, 4, W}, "str r0, [r1, #4]!"},
      {0xF851, 0x0B04, 0, MemoryAccess{0x20000100, 4, R}, "ldr r0, [r1], #4"},
      {0xF851, 0x0904, 0, MemoryAccess{0x20000100, 4, R}, "ldr r0, [r1], #-4"},
      {0xF811, 0x0022, 0, MemoryAccess{0xA0000900, 1, R}, "ldrb.w r0, [r1, r2, lsl #2]"},
      {0xE9D1, 0x2302, 0, MemoryAccess{0x20000108, 8, R}, "ldrd r2, r3, [r1, #8]"},
      {0xE861, 0x2302, 0, MemoryAccess{0x20000100, 8, W}, "strd r2, r3, [r1], #-8"},
      {0xE9DF, 0x0102, 0x08000002, MemoryAccess{0x0800000C, 8, R}, "ldrd r0, r1, [pc, #8]"},
      {0xE911, 0x003C, 0, MemoryAccess{0x200000F0, 16, R}, "ldmdb r1, {r2, r3, r4, r5}"},
      {0xE92D, 0x4FF0, 0, MemoryAccess{0x20000FDC, 36, W},
       "push.w {r4, r5, r6, r7, r8, sb, sl, fp, lr}"},
      {0xE851, 0x0F01, 0, MemoryAccess{0x20000104, 4, R}, "ldrex r0, [r1, #4]"},
      {0xE842, 0x0102, 0, MemoryAccess{0x20000208, 4, W}, "strex r1, r0, [r2, #8]"},
      {0xE8C1, 0x2F50, 0, MemoryAccess{0x20000100, 2, W}, "strexh r0, r2, [r1]"},
      {0xE8D1, 0xF012, 0, MemoryAccess{0x60000500, 2, R}, "tbh [r1, r2, lsl #1]"},
      // A table on PC starts at PC + 4, not aligned as for a literal.
      {0xE8DF, 0xF000, 0x08000002, MemoryAccess{0x08000206, 1, R}, "tbb [pc, r0]"},
      {0xED91, 0x0A04, 0, MemoryAccess{0x20000110, 4, R}, "vldr s0, [r1, #0x10]"},
      {0xED01, 0x1B02, 0, MemoryAccess{0x200000F8, 8, W}, "vstr d1, [r1, #-8]"},
      {0xED2D, 0x8A04, 0, MemoryAccess{0x20000FF0, 16, W}, "vpush {s16, s17, s18, s19}"},
      {0xECBD, 0x8B02, 0, MemoryAccess{0x20001000, 8, R}, "vpop {d8}"},
      {0xEC82, 0x0A03, 0, MemoryAccess{0x20000200, 12, W}, "vstmia r2, {s0, s1, s2}"},
      {0xED22, 0x0B04, 0, MemoryAccess{0x200001F0, 16, W}, "vstmdb r2!, {d0, d1}"},
      {0xF85F, 0x0004, 0x08000078, MemoryAccess{0x08000078, 4, R}, "ldr.w r0, [pc, #-0x4]"},
      {0xEE00, 0x0A10, 0, std::nullopt, "vmov s0, r0"},
      {0xF891, 0xF000, 0, std::nullopt, "pld [r1]"},
      {0x4770, 0, 0, std::nullopt, "bx lr"},
  };
  Decoder decoder;
  for (const Case& c : cases) {
    const Instruction insn = decode(decoder, c.first, c.second, c.pc);
    EXPECT_EQ(insn.text, c.text);
    // Combines the decoded address form with the register values from reg to get a concrete
    // address, size and kind.
    const auto access = memoryAccess(insn, reg);
    // A fatal assertion, so a mismatch stops the test before either optional is dereferenced.
    ASSERT_EQ(access.has_value(), c.access.has_value()) << c.text;
    if (!access) continue;
    EXPECT_EQ(access->address, c.access->address) << c.text;
    EXPECT_EQ(access->size, c.access->size) << c.text;
    EXPECT_EQ(access->kind, c.access->kind) << c.text;
  }
}

// Every case is decoded at 0x08000100. spDelta is the signed change to SP; for example, pushing
// three registers gives -12. spUnknown marks instructions that load SP from a register or from
// memory. idleLoop is set only for the unconditional branches to themselves.
TEST(ThumbDecoding, StackMovesFpuUseAlignmentAndJumps) {
  const struct {
    std::uint16_t first, second;
    int spDelta;
    bool spUnknown, fpu, store, jump, idle;
    unsigned alignment;
    const char* text;
  } cases[] = {
      {0xB530, 0, -12, false, false, true, false, false, 0, "push {r4, r5, lr}"},
      {0xBD10, 0, 8, false, false, false, true, false, 0, "pop {r4, pc}"},
      {0xE92D, 0x4FF0, -36, false, false, true, false, false, 0, "stmdb sp!, {r4-r11, lr}"},
      {0xE8BD, 0x8FF0, 36, false, false, false, true, false, 0, "pop.w {r4-r11, pc}"},
      {0xED2D, 0x8A04, -16, false, true, true, false, false, 0, "vpush {s16-s19}"},
      {0xECBD, 0x8B02, 8, false, true, false, false, false, 0, "vpop {d8}"},
      {0xED2D, 0x0A02, -8, false, true, true, false, false, 0, "vstmdb sp!, {s0-s1}"},
      {0xF841, 0x0F04, 0, false, false, true, false, false, 0, "str.w r0, [r1, #4]!"},
      {0xF84D, 0x0D04, -4, false, false, true, false, false, 0, "str r0, [sp, #-4]!"},
      {0xF85D, 0xFB04, 4, false, false, false, true, false, 0, "ldr pc, [sp], #4"},
      {0xE96D, 0x0102, -8, false, false, true, false, false, 0, "strd r0, r1, [sp, #-8]!"},
      {0xB084, 0, -16, false, false, false, false, false, 0, "sub sp, #16"},
      {0xF5AD, 0x6D80, -1024, false, false, false, false, false, 0, "sub.w sp, sp, #1024"},
      {0xF2AD, 0x1D2C, -300, false, false, false, false, false, 0, "subw sp, sp, #300"},
      {0xB002, 0, 8, false, false, false, false, false, 0, "add sp, #8"},
      {0xA802, 0, 0, false, false, false, false, false, 0, "add r0, sp, #8"},
      {0x46BD, 0, 0, true, false, false, false, false, 0, "mov sp, r7"},
      {0xF8D0, 0xD000, 0, true, false, false, false, false, 0, "ldr.w sp, [r0]"},
      {0xF380, 0x8808, 0, true, false, false, false, false, 0, "msr msp, r0"},
      {0xF380, 0x8809, 0, true, false, false, false, false, 0, "msr psp, r0"},
      {0xF380, 0x8811, 0, false, false, false, false, false, 0, "msr basepri, r0"},
      {0xC203, 0, 0, false, false, true, false, false, 4, "stmia r2!, {r0, r1}"},
      {0xE9D1, 0x2302, 0, false, false, false, false, false, 4, "ldrd r2, r3, [r1, #8]"},
      {0xE9DD, 0x0100, 0, false, false, false, false, false, 0, "ldrd r0, r1, [sp]"},
      {0xE851, 0x0F01, 0, false, false, false, false, false, 4, "ldrex r0, [r1, #4]"},
      {0xE8C1, 0x2F50, 0, false, false, true, false, false, 2, "strexh r0, r2, [r1]"},
      {0xE8C2, 0x1F40, 0, false, false, true, false, false, 0, "strexb r0, r1, [r2]"},
      {0xED91, 0x0A04, 0, false, true, false, false, false, 4, "vldr s0, [r1, #16]"},
      {0xECB0, 0x0A04, 0, false, true, false, false, false, 4, "vldmia r0!, {s0-s3}"},
      {0xEE30, 0x0A81, 0, false, true, false, false, false, 0, "vadd.f32 s0, s1, s2"},
      {0xEEF1, 0xFA10, 0, false, true, false, false, false, 0, "vmrs APSR_nzcv, fpscr"},
      {0xE7FE, 0, 0, false, false, false, true, true, 0, "b ."},
      {0xF7FF, 0xBFFE, 0, false, false, false, true, true, 0, "b.w ."},
      {0xD0FE, 0, 0, false, false, false, false, false, 0, "beq ."},
      {0xF000, 0xF830, 0, false, false, false, true, false, 0, "bl"},
      {0x4770, 0, 0, false, false, false, true, false, 0, "bx lr"},
      {0x46F7, 0, 0, false, false, false, true, false, 0, "mov pc, lr"},
      {0xE8D1, 0xF000, 0, false, false, false, true, false, 0, "tbb [r1, r0]"},
      {0xB100, 0, 0, false, false, false, false, false, 0, "cbz r0, +4"},
  };
  Decoder decoder;
  for (const auto& c : cases) {
    const Instruction insn = decode(decoder, c.first, c.second, 0x08000100);
    const Traits& t = insn.traits;
    // A case expects 4 bytes when it gives a second halfword or when isWide says the first
    // halfword starts a 32-bit encoding. Otherwise it expects 2: for example, "b ." is 0xE7FE with
    // no second halfword.
    EXPECT_EQ(insn.length, c.second != 0 || isWide(c.first) ? 4u : 2u) << c.text;
    EXPECT_EQ(t.spDelta, c.spDelta) << c.text;
    EXPECT_EQ(t.spUnknown, c.spUnknown) << c.text;
    EXPECT_EQ(t.fpu, c.fpu) << c.text;
    EXPECT_EQ(t.store, c.store) << c.text;
    EXPECT_EQ(t.jump, c.jump) << c.text;
    EXPECT_EQ(t.idleLoop, c.idle) << c.text;
    EXPECT_EQ(t.alignment, c.alignment) << c.text;
  }
}

TEST(ThumbDecoding, ItBlocksAndUndefinedEncodings) {
  Decoder decoder;
  // ite eq; moveq r0, #1; strbne r1, [r2]; b . -- the store and the branch
  // are conditional, so the branch is no idle loop and does not end the run.
  const std::uint8_t it[] = {0x0C, 0xBF, 0x01, 0x20, 0x11, 0x70, 0xFE, 0xE7};
  const auto inIt = decoder.decode(it, 0x08000000);
  ASSERT_EQ(inIt.size(), 4u);
  EXPECT_EQ(inIt[1].text, "moveq r0, #1");
  EXPECT_EQ(inIt[2].text, "strbne r1, [r2]");
  EXPECT_TRUE(inIt[2].traits.store);
  // "ite eq" covers only the next two instructions, so the fourth is unconditional again and
  // counts as an idle loop.
  EXPECT_TRUE(inIt[3].traits.idleLoop);  // past the IT block: `b .` again

  const std::uint8_t conditional[] = {0x08, 0xBF, 0xFE, 0xE7};  // it eq; beq .
  const auto branch = decoder.decode(conditional, 0x08000000);
  ASSERT_EQ(branch.size(), 2u);
  // A branch-to-self inside an IT block is conditional, so it counts as neither an idle loop nor a
  // jump.
  EXPECT_FALSE(branch[1].traits.idleLoop);
  EXPECT_FALSE(branch[1].traits.jump);

  // Encodings Capstone does not know still have their length: a block goes
  // on after them, and a fault line shows them.
  const std::uint8_t undefined[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0x47};
  // A first halfword of 0xFFFF is wide, so four bytes are consumed as ".inst.w" and decoding
  // resumes at the bx lr four bytes on.
  const auto rest = decoder.decode(undefined, 0x08000000);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].length, 4u);
  EXPECT_EQ(rest[0].text, ".inst.w 0xffffffff");
  EXPECT_EQ(rest[1].text, "bx lr");
  // A 32-bit instruction cut short by the end of the code is left out.
  EXPECT_TRUE(decoder.decode(std::span(undefined, 2), 0x08000000).empty());
}

// The Thumb code of an image: from each `$t` mapping symbol to the next
// mapping symbol (`$d` starts a literal pool) or the end of its section.
std::vector<std::pair<std::uint32_t, std::uint32_t>> codeRanges(const elf::ElfFile& file) {
  // Only sections with the executable-instruction flag and bytes in the file are scanned. Marks
  // are kept sorted by address; when a $t and a $d share an address, the $d wins because it is
  // written second. For example, $t at 0x100, $d at 0x140, $t at 0x148 and a section end of 0x200
  // give [0x100, 0x140) and [0x148, 0x200).
  constexpr std::uint64_t kShfExecInstr = 0x4;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const elf::Section& s : file.sections()) {
    if ((s.flags & kShfExecInstr) == 0 || !s.has_file_data()) continue;
    const auto end = static_cast<std::uint32_t>(s.address + s.size);
    std::map<std::uint32_t, bool> marks;  // address -> code follows
    for (const elf::Symbol& sym : file.symbols()) {
      if (sym.value < s.address || sym.value >= end) continue;
      if (sym.name == "$t" || sym.name.rfind("$t.", 0) == 0) marks[sym.value] = true;
      if (sym.name == "$d" || sym.name.rfind("$d.", 0) == 0) marks[sym.value] = false;
    }
    for (auto it = marks.begin(); it != marks.end(); ++it) {
      const auto next = std::next(it);
      if (it->second) out.emplace_back(it->first, next == marks.end() ? end : next->first);
    }
  }
  return out;
}

// Every instruction of the flashed image, and of one written to hold every
// form the core must understand, decodes to facts that fit what Capstone's
// own generic view of it says: an instruction that touches memory has an
// access, one that writes SP moves the stack by a known or an unknown amount.
TEST(ThumbDecoding, EveryInstructionOfTheImagesIsUnderstood) {
  const std::string images[] = {NRF24_STM32_ELF, std::string(NRF24_EMU_IMAGES) + "/decoding.elf"};
  csh capstone = 0;
  ASSERT_EQ(cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &capstone),
            CS_ERR_OK);
  cs_option(capstone, CS_OPT_DETAIL, CS_OPT_ON);
  Decoder decoder;
  std::size_t count = 0;
  for (const std::string& path : images) {
    std::string error;
    const auto file = elf::ElfFile::open(path, error);
    ASSERT_TRUE(file) << error;
    for (const auto& [begin, end] : codeRanges(*file)) {
      const auto bytes = file->read(begin, end - begin);
      ASSERT_TRUE(bytes);
      cs_insn* generic = nullptr;
      // A count of 0 asks Capstone for every instruction, but it stops at the first encoding it
      // cannot decode. The Decoder instead emits ".inst" and goes on. Equal counts therefore
      // require Capstone to decode the whole range, and they pair entry i of both lists.
      const std::size_t n = cs_disasm(capstone, bytes->data(), bytes->size(), begin, 0, &generic);
      const auto decoded = decoder.decode(*bytes, begin);
      ASSERT_EQ(decoded.size(), n) << path << " at " << std::hex << begin;
      for (std::size_t i = 0; i < n; ++i) {
        const Instruction& insn = decoded[i];
        const cs_insn& g = generic[i];
        const std::string where = path + ": " + insn.text;
        ++count;
        // The first halfword is rebuilt low byte first, so isWide can check the length against
        // Capstone's own byte count.
        const auto first = static_cast<std::uint16_t>(g.bytes[0] | (g.bytes[1] << 8));
        EXPECT_EQ(insn.length, isWide(first) ? 4u : 2u) << where;
        bool memory = false;
        for (unsigned o = 0; o < g.detail->arm.op_count; ++o) {
          memory |= g.detail->arm.operands[o].type == ARM_OP_MEM;
        }
        // Preload hints carry a memory operand, but memoryAccess reports no access for them; "pld
        // [r1]" in the first test is such a case.
        const bool hint = g.id == ARM_INS_PLD || g.id == ARM_INS_PLDW || g.id == ARM_INS_PLI;
        if (memory && !hint) {
          EXPECT_NE(insn.access.shape, AddressForm::Shape::None) << where;
          EXPECT_TRUE(memoryAccess(insn, reg).has_value()) << where;
        }
        if (insn.traits.store) {
          EXPECT_EQ(insn.access.kind, AccessKind::Write) << where;
        }
        cs_regs read, written;
        std::uint8_t readCount = 0, writtenCount = 0;
        ASSERT_EQ(cs_regs_access(capstone, &g, read, &readCount, written, &writtenCount),
                  CS_ERR_OK);
        // Any instruction Capstone reports as writing SP must either move the stack by a known
        // non-zero amount or be marked unknown.
        for (unsigned r = 0; r < writtenCount; ++r) {
          if (written[r] != ARM_REG_SP) continue;
          EXPECT_TRUE(insn.traits.spDelta != 0 || insn.traits.spUnknown) << where;
        }
      }
      // Each range's Capstone output is freed before the next range, and the handle is closed once
      // all images are done.
      cs_free(generic, n);
    }
  }
  cs_close(&capstone);
  // The lower bound on count makes sure the loops actually compared instructions. Finding no $t
  // symbols would otherwise pass with no checks at all.
  EXPECT_GT(count, 500u);
}

TEST(ThumbDecoding, ConditionCodes) {
  // The flags sit at their APSR bit positions. The conditions use the standard ARM encodings; for
  // example, 0x8 (HI) needs C set and Z clear, so C | Z fails, and 0xC (GT) needs Z clear with N
  // equal to V.
  constexpr std::uint32_t N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28;
  const struct {
    unsigned cond;
    std::uint32_t flags;
    bool passes;
  } cases[] = {
      {0x0, Z, true},      {0x1, Z, false},    {0x2, C, true}, {0x8, C, true},
      {0x8, C | Z, false}, {0xA, N | V, true}, {0xB, N, true}, {0xC, 0, true},
      {0xC, Z, false},     {0xD, N, true},     {0xE, 0, true}, {0x4, N, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conditionPasses(c.cond, c.flags), c.passes) << c.cond << ' ' << std::hex << c.flags;
  }
}

}  // namespace
