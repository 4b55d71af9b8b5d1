// When a run stops: what stops it first when several reasons meet, the
// host's request used up by one run, and an exact deadline measured by the
// core's own time where the clock stays behind it.
#include "vboard/cpu/stop_check.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using vboard::Picoseconds;
using vboard::Stop;
using vboard::cpu::StopCheck;

TEST(StopCheck, TheMostPressingReasonWins) {
  struct Case {
    bool halted, faulted, requested;
    Picoseconds now;
    std::optional<Stop> stop;
  };
  const Case cases[] = {
      {true, true, true, 100, Stop::Halted},        {false, true, true, 100, Stop::Fault},
      {false, false, true, 100, Stop::Interrupted}, {false, false, false, 100, Stop::TimeReached},
      {false, false, false, 99, std::nullopt},
  };
  for (const Case& c : cases) {
    StopCheck stops;
    stops.setDeadline(100);
    if (c.requested) stops.request();
    const auto ownTime = [] { return Picoseconds{0}; };
    EXPECT_EQ(stops.due({c.halted, c.faulted}, c.now, ownTime), c.stop);
    EXPECT_EQ(stops.take({c.halted, c.faulted}, c.now, ownTime), c.stop);
    // A request is used up only by the run it stops.
    EXPECT_EQ(stops.requested(), c.requested && c.stop != Stop::Interrupted);
  }
}

TEST(StopCheck, AnExactDeadlineIsReachedByTheCoresOwnTime) {
  StopCheck stops;
  stops.setDeadline(100);
  const auto ahead = [] { return Picoseconds{100}; };  // the next step would land on it
  EXPECT_EQ(stops.due({}, 90, ahead), std::nullopt);   // not exact: the clock says
  EXPECT_FALSE(stops.holdsBack(101));
  stops.setExact(true);
  EXPECT_EQ(stops.due({}, 90, ahead), Stop::TimeReached);
  EXPECT_FALSE(stops.holdsBack(100));  // the clock may reach the deadline, not pass it
  EXPECT_TRUE(stops.holdsBack(101));
}

}  // namespace
