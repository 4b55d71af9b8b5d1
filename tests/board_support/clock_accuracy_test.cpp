// A board's clock offsets: drawn from a seed within the parts' tolerances,
// and refused on the board when out of any sane range.
#include "vboard/board/clock_accuracy.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vboard/board/board.h"

namespace {

using vboard::BoardOptions;

TEST(ClockAccuracy, DrawnOffsetsAreSeededAndSpanTheTolerances) {
  BoardOptions a, b;
  vboard::drawClockOffsets(a, 42);
  vboard::drawClockOffsets(b, 42);
  EXPECT_EQ(a.mcuClockPpm, b.mcuClockPpm);
  EXPECT_EQ(a.radioClockPpm, b.radioClockPpm);
  double lowest = 0, highest = 0;
  for (std::uint64_t seed = 0; seed < 2000; ++seed) {
    BoardOptions o;
    vboard::drawClockOffsets(o, seed);
    ASSERT_LE(std::abs(o.mcuClockPpm), vboard::kMcuClockTolerancePpm) << seed;
    ASSERT_LE(std::abs(o.radioClockPpm), vboard::kRadioCrystalTolerancePpm) << seed;
    lowest = std::min(lowest, o.radioClockPpm);
    highest = std::max(highest, o.radioClockPpm);
    EXPECT_EQ(vboard::drawPpm(seed, 60.0), vboard::drawPpm(seed, 60.0));
  }
  // Both ends of ±60 ppm are reached, not a narrow band around 0.
  EXPECT_LT(lowest, -57.0);
  EXPECT_GT(highest, 57.0);
  BoardOptions c;
  vboard::drawClockOffsets(c, 43);
  EXPECT_NE(a.mcuClockPpm, c.mcuClockPpm);
}

TEST(ClockAccuracy, TheBoardRefusesAnOffsetBeyondTenPercent) {
  for (const auto& [mcu, radio] : {std::pair{100'001.0, 0.0}, std::pair{0.0, -250'000.0}}) {
    BoardOptions o;
    o.mcuClockPpm = mcu;
    o.radioClockPpm = radio;
    EXPECT_THROW(vboard::Board{o}, std::invalid_argument) << mcu << " " << radio;
  }
}

}  // namespace
