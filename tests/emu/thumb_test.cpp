// The Thumb-2 decoding the emulated core relies on beside Unicorn: which
// memory an instruction is about to touch (watchpoints, locating a faulting
// access, alignment faults), and how blocks move the stack pointer and use
// the FPU. Encodings from the GNU assembler for the Cortex-M4.
#include "vboard/emu/thumb.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace vboard::emu::thumb;

std::uint32_t reg(unsigned r) {
  switch (r) {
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

struct Case {
  std::uint16_t first, second;
  std::uint32_t pc;
  std::optional<MemoryAccess> access;
  const char* text;
};

TEST(ThumbDecoding, MemoryAccessOfEachAddressingForm) {
  constexpr auto R = AccessKind::Read;
  constexpr auto W = AccessKind::Write;
  const Case cases[] = {
      {0x4802, 0, 0x08000000, MemoryAccess{0x0800000C, 4, R}, "ldr r0, [pc, #8]"},
      {0x5CD1, 0, 0, MemoryAccess{0x20000203, 1, R}, "ldrb r1, [r2, r3]"},
      {0x80D1, 0, 0, MemoryAccess{0x20000206, 2, W}, "strh r1, [r2, #6]"},
      {0x9103, 0, 0, MemoryAccess{0x2000100C, 4, W}, "str r1, [sp, #12]"},
      {0xB530, 0, 0, MemoryAccess{0x20000FF4, 12, W}, "push {r4, r5, lr}"},
      {0xBD10, 0, 0, MemoryAccess{0x20001000, 8, R}, "pop {r4, pc}"},
      {0xC203, 0, 0, MemoryAccess{0x20000200, 8, W}, "stmia r2!, {r0, r1}"},
      {0xF8D1, 0x0123, 0, MemoryAccess{0x20000223, 4, R}, "ldr.w r0, [r1, #291]"},
      {0xF851, 0x0C08, 0, MemoryAccess{0x200000F8, 4, R}, "ldr.w r0, [r1, #-8]"},
      {0xF841, 0x0F04, 0, MemoryAccess{0x20000104, 4, W}, "str.w r0, [r1, #4]!"},
      {0xF851, 0x0B04, 0, MemoryAccess{0x20000100, 4, R}, "ldr.w r0, [r1], #4"},
      {0xF811, 0x0022, 0, MemoryAccess{0xA0000900, 1, R}, "ldrb.w r0, [r1, r2, lsl #2]"},
      {0xE9D1, 0x2302, 0, MemoryAccess{0x20000108, 8, R}, "ldrd r2, r3, [r1, #8]"},
      {0xE861, 0x2302, 0, MemoryAccess{0x20000100, 8, W}, "strd r2, r3, [r1], #-8"},
      {0xE911, 0x003C, 0, MemoryAccess{0x200000F0, 16, R}, "ldmdb r1, {r2-r5}"},
      {0xE92D, 0x4FF0, 0, MemoryAccess{0x20000FDC, 36, W}, "stmdb sp!, {r4-r11, lr}"},
      {0xE851, 0x0F01, 0, MemoryAccess{0x20000104, 4, R}, "ldrex r0, [r1, #4]"},
      {0xE8C1, 0x2F50, 0, MemoryAccess{0x20000100, 2, W}, "strexh r0, r2, [r1]"},
      {0xE8D1, 0xF012, 0, MemoryAccess{0x60000500, 2, R}, "tbh [r1, r2, lsl #1]"},
      {0xED91, 0x0A04, 0, MemoryAccess{0x20000110, 4, R}, "vldr s0, [r1, #16]"},
      {0xED01, 0x1B02, 0, MemoryAccess{0x200000F8, 8, W}, "vstr d1, [r1, #-8]"},
      {0xED2D, 0x8A04, 0, MemoryAccess{0x20000FF0, 16, W}, "vpush {s16-s19}"},
      {0xECBD, 0x8B02, 0, MemoryAccess{0x20001000, 8, R}, "vpop {d8}"},
      {0xEC82, 0x0A03, 0, MemoryAccess{0x20000200, 12, W}, "vstmia r2, {s0-s2}"},
      {0xF85F, 0x0004, 0x08000078, MemoryAccess{0x08000078, 4, R}, "ldr.w r0, [pc, #-4]"},
      {0xEE00, 0x0A10, 0, std::nullopt, "vmov s0, r0"},
      {0xF891, 0xF000, 0, std::nullopt, "pld [r1]"},
      {0x4770, 0, 0, std::nullopt, "bx lr"},
  };
  for (const Case& c : cases) {
    const auto access = memoryAccess(make(c.first, c.second), c.pc, reg);
    ASSERT_EQ(access.has_value(), c.access.has_value()) << c.text;
    if (!access) continue;
    EXPECT_EQ(access->address, c.access->address) << c.text;
    EXPECT_EQ(access->size, c.access->size) << c.text;
    EXPECT_EQ(access->kind, c.access->kind) << c.text;
  }
}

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
      {0xED2D, 0x8A04, -16, false, true, true, false, false, 0, "vpush {s16-s19}"},
      {0xECBD, 0x8B02, 8, false, true, false, false, false, 0, "vpop {d8}"},
      {0xF841, 0x0F04, 0, false, false, true, false, false, 0, "str.w r0, [r1, #4]!"},
      {0xB084, 0, -16, false, false, false, false, false, 0, "sub sp, #16"},
      {0xF5AD, 0x6D80, -1024, false, false, false, false, false, 0, "sub.w sp, sp, #1024"},
      {0xF2AD, 0x1D2C, -300, false, false, false, false, false, 0, "subw sp, sp, #300"},
      {0xB002, 0, 8, false, false, false, false, false, 0, "add sp, #8"},
      {0x46BD, 0, 0, true, false, false, false, false, 0, "mov sp, r7"},
      {0xC203, 0, 0, false, false, true, false, false, 4, "stmia r2!, {r0, r1}"},
      {0xE9D1, 0x2302, 0, false, false, false, false, false, 4, "ldrd r2, r3, [r1, #8]"},
      {0xE8C1, 0x2F50, 0, false, false, true, false, false, 2, "strexh r0, r2, [r1]"},
      {0xED91, 0x0A04, 0, false, true, false, false, false, 4, "vldr s0, [r1, #16]"},
      {0xEE30, 0x0A81, 0, false, true, false, false, false, 0, "vadd.f32 s0, s1, s2"},
      {0xE7FE, 0, 0, false, false, false, true, true, 0, "b ."},
      {0xF7FF, 0xBFFE, 0, false, false, false, true, true, 0, "b.w ."},
      {0xF000, 0xF830, 0, false, false, false, true, false, 0, "bl"},
      {0x4770, 0, 0, false, false, false, true, false, 0, "bx lr"},
  };
  for (const auto& c : cases) {
    const Traits t = traits(make(c.first, c.second));
    EXPECT_EQ(t.spDelta, c.spDelta) << c.text;
    EXPECT_EQ(t.spUnknown, c.spUnknown) << c.text;
    EXPECT_EQ(t.fpu, c.fpu) << c.text;
    EXPECT_EQ(t.store, c.store) << c.text;
    EXPECT_EQ(t.jump, c.jump) << c.text;
    EXPECT_EQ(t.idleLoop, c.idle) << c.text;
    EXPECT_EQ(t.alignment, c.alignment) << c.text;
  }
}

TEST(ThumbDecoding, ConditionCodes) {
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
