// Exceptions as the Cortex-M4 takes them, on a hand-written image that does
// what the firmware never does: nesting by group priority, tail-chaining,
// masking, a SysTick expiring in its own handler, FPU frames, the process stack.
#include <vector>

#include "emu_fixture.h"

namespace {

using emutest::Emulated;
using vboard::Stop;

struct Entry {
  std::uint32_t tag, value;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << '(' << std::hex << e.tag << ", " << e.value << ')';
}

class Exceptions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(5)), Stop::TimeReached)
        << run.cpu().haltReason();
    ASSERT_EQ(run.word("done"), 1u) << "the image did not finish its scenarios";
    const std::uint32_t count = run.word("log_count");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t at = run.symbol("log_entries") + 8 * i;
      log.push_back(Entry{run.word(at), run.word(at + 4)});
    }
  }
  std::vector<Entry> slice(std::uint32_t fromTag, std::uint32_t toTag) const {
    std::vector<Entry> out;
    bool in = false;
    for (const Entry& e : log) {
      if (e.tag == fromTag) in = true;
      if (in) out.push_back(e);
      if (e.tag == toTag && in) break;
    }
    return out;
  }

  Emulated run{emutest::testImage("exceptions")};
  std::vector<Entry> log;
};

constexpr std::uint32_t kToThread = 0xFFFFFFF9, kToHandler = 0xFFFFFFF1;

TEST_F(Exceptions, PreemptionByGroupPriorityAndTailChaining) {
  // SysTick (0xE0) pends IRQ8 (0xE0, must wait) and IRQ6 (0x00, pre-empts);
  // IRQ6 pends IRQ7 (0x40), which follows IRQ6 before SysTick resumes; IRQ8
  // follows SysTick before thread mode resumes.
  const std::vector<Entry> expected = {{15, kToThread}, {22, kToHandler}, {23, kToHandler},
                                       {0x5E, 0},       {24, kToThread},  {0x1E, 0}};
  EXPECT_EQ(std::vector<Entry>(log.begin(), log.begin() + 6), expected);
}

TEST_F(Exceptions, PrimaskAndBasepriHoldBackWhatTheyMask) {
  EXPECT_EQ(slice(0x21, 0x22), (std::vector<Entry>{{0x21, 0}, {22, kToThread}, {0x22, 0}}));
  EXPECT_EQ(
      slice(0x31, 0x33),
      (std::vector<Entry>{{0x31, 0}, {22, kToThread}, {0x32, 0}, {23, kToThread}, {0x33, 0}}));
}

TEST_F(Exceptions, SysTickExpiringInItsHandlerIsTakenAgainAtOnce) {
  // Three runs back to back, each tail-chained from the last (thread mode
  // never runs between them), then the thread's mark.
  const auto it = std::find(log.begin(), log.end(), Entry{0x33, 0});
  ASSERT_NE(it, log.end());
  EXPECT_EQ(std::vector<Entry>(it + 1, it + 5),
            (std::vector<Entry>{{15, kToThread}, {15, kToThread}, {15, kToThread}, {0x41, 0}}));
}

TEST_F(Exceptions, FpuContextIsStackedAndTheStackRealigned) {
  EXPECT_NE(std::find(log.begin(), log.end(), Entry{24, 0xFFFFFFE9}), log.end())
      << "EXC_RETURN of an interrupt taken with FPU context";
  EXPECT_EQ(run.word("stacked_xpsr") & (1u << 9), 1u << 9) << "realignment flag in the frame";
  EXPECT_EQ(run.word("sp_after"), run.word("sp_before"));
  EXPECT_EQ(run.word("fp_s0"), 0x3FC00000u);   // 1.5f
  EXPECT_EQ(run.word("fp_s15"), 0x40200000u);  // 2.5f
  EXPECT_EQ(run.word("fp_fpscr") & 0x0FC0009Fu, 0x03000000u);
}

TEST_F(Exceptions, InterruptFromTheProcessStackReturnsToIt) {
  EXPECT_EQ(log.at(log.size() - 1), (Entry{22, 0xFFFFFFFD}));
  EXPECT_EQ(run.word("control_after") & 2u, 2u) << "thread mode back on the process stack";
  EXPECT_EQ(run.word("psp_after"), run.symbol("process_stack_top"));
}

}  // namespace
