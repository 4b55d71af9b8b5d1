// The run loop: it stops at the slice where the board or an output says so,
// and --realtime keeps to the wall clock or says, once, that it cannot.
#include "run_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace nrf24sim {
namespace {

using Stop = RunLoop::Stop;
using vboard::milliseconds;

// The board callback records the end time of each slice it is asked to run. 55 ms in 10 ms slices
// gives ends at 10, 20, 30, 40, 50 and a final short slice at 55, which makes six. Stopping at 30
// ms gives three.
TEST(RunLoop, EndsAtTheSliceWhereTheBoardOrAnOutputStops) {
  struct Case {
    const char* what;
    Stop boardAt30ms;
    bool outputFailsAt30ms;
    RunLoop::End end;
  };
  const Case cases[] = {
      {"time reached", Stop::TimeReached, false, RunLoop::End::TimeReached},
      {"a fault", Stop::Fault, false, RunLoop::End::Fault},
      {"the firmware halted", Stop::Halted, false, RunLoop::End::Halted},
      {"an output failed", Stop::TimeReached, true, RunLoop::End::OutputFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<vboard::Picoseconds> slices;
    RunLoop::Settings settings;
    settings.duration = milliseconds(55);
    settings.slice = milliseconds(10);
    // The second callback is the output step. Returning false at 30 ms counts as a failed output.
    // nullptr means there is no notice callback.
    RunLoop loop(
        settings,
        [&](vboard::Picoseconds until) {
          slices.push_back(until);
          return until == milliseconds(30) ? c.boardAt30ms : Stop::TimeReached;
        },
        [&](vboard::Picoseconds now, double) {
          return !(c.outputFailsAt30ms && now == milliseconds(30));
        },
        nullptr);
    EXPECT_EQ(loop.run().end, c.end);
    // The counts and last slice follow from the trace above: a stop at 30 ms stops the loop in
    // that same slice.
    const std::size_t expected = c.end == RunLoop::End::TimeReached ? 6 : 3;
    ASSERT_EQ(slices.size(), expected);
    EXPECT_EQ(slices.back(),
              c.end == RunLoop::End::TimeReached ? milliseconds(55) : milliseconds(30));
  }
}

// A slow board sleeps 20 ms for each 10 ms slice, so 30 slices take about 0.6 s of wall time for
// 0.3 s of virtual time. That puts it about 0.3 s behind, more than the 0.2 expected, with exactly
// one notice.
TEST(RunLoop, RealtimeKeepsToTheWallClockOrSaysOnceThatItFellBehind) {
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slower than real time" : "faster than real time");
    std::vector<std::string> notices;
    RunLoop::Settings settings;
    settings.duration = milliseconds(300);
    settings.slice = milliseconds(10);
    settings.realtime = true;
    RunLoop loop(
        settings,
        [&](vboard::Picoseconds) {
          // A slow board takes twice the wall time of each 10 ms slice.
          if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return Stop::TimeReached;
        },
        [](vboard::Picoseconds, double) { return true; },
        [&](const std::string& notice) { notices.push_back(notice); });
    const auto outcome = loop.run();
    // In both cases the wall time is at least the 300 ms duration: a fast board is held back to
    // the wall clock.
    EXPECT_GE(outcome.wallSeconds, 0.3);
    if (slow) {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find("falling behind the wall clock"), std::string::npos);
      EXPECT_GT(outcome.behindSeconds, 0.2);
    } else {
      EXPECT_TRUE(notices.empty());
      // Without a delay the lag must stay below the threshold at which the notice would be given.
      EXPECT_LT(outcome.behindSeconds, settings.behindNoticeSeconds);
    }
  }
}

}  // namespace
}  // namespace nrf24sim
