// The board's figures as the firmware runs: the MCU's current follows its
// clock, overrides reach the model, the estimate for an MCU that sleeps in
// its idle loop, and what the summary says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vboard/energy/energy_report.h"
#include "vboard/world/simulation.h"

namespace {

using vboard::milliseconds;
using vboard::Picoseconds;
using vboard::energy::BoardPower;
using vboard::energy::chargeOf;
using vboard::energy::CurrentTable;
using vboard::energy::FrameLedger;
using vboard::energy::FrameRecord;
using vboard::energy::kMicroamp;
using vboard::energy::kMilliamp;
using vboard::energy::Outcome;
using vboard::energy::toCoulombs;
using Stop = vboard::native::NativeFrontEnd::Stop;

struct MeteredRun {
  explicit MeteredRun(CurrentTable table = {}, const vboard::BoardOptions& options = {})
      : sim(options),
        power(sim.board(), std::move(table)),
        ledger(sim.board().trace(), power.meter(), sim.board().name()) {}
  void runTo(Picoseconds t) {
    ASSERT_EQ(sim.runUntil(t), Stop::TimeReached);
    ledger.finish(t);
  }
  vboard::Simulation sim;
  BoardPower power;
  FrameLedger ledger;
};

CurrentTable with(std::initializer_list<const char*> assignments) {
  CurrentTable table;
  std::string error;
  for (const char* a : assignments) EXPECT_TRUE(table.set(a, error)) << error;
  return table;
}

TEST(BoardFigures, TheMcuDrawsByItsClockFromResetOn) {
  MeteredRun run;
  // 4 MHz MSI after reset, 100 uA/MHz.
  EXPECT_EQ(run.power.meter().current(BoardPower::kMcu), 400 * kMicroamp);
  run.runTo(milliseconds(1100));
  EXPECT_EQ(run.sim.board().mcu().rcc().hclkHz(), 80'000'000u);
  EXPECT_EQ(run.power.meter().current(BoardPower::kMcu), 8 * kMilliamp);
  // The clock set-up is over within the first millisecond: 80 MHz from then on.
  const long double q = toCoulombs(run.power.meter().charge(BoardPower::kMcu, milliseconds(1100)));
  EXPECT_LT(q, 8e-3L * 1.1L);
  EXPECT_GT(q, 8e-3L * 1.099L);
  for (const FrameRecord& frame : run.ledger.frames()) {
    if (!frame.complete) continue;
    EXPECT_EQ(frame.charge[BoardPower::kMcu], chargeOf(8 * kMilliamp, frame.end - frame.start));
  }
}

TEST(BoardFigures, OverriddenCurrentsAreWhatTheModelDraws) {
  // One firmware image at a time: the runs one after the other.
  auto firstFrame = [](CurrentTable table) {
    MeteredRun run(std::move(table));
    run.runTo(milliseconds(1100));
    EXPECT_GE(run.ledger.frames().size(), 2u);
    return run.ledger.frames().at(0);
  };
  const FrameRecord a = firstFrame({});
  const FrameRecord b = firstFrame(with({"radio.tx=18mA", "mcu.run=50uA/MHz"}));
  ASSERT_TRUE(a.complete && b.complete);
  ASSERT_EQ(a.attempts, 1u);
  // One packet of 900 us at 9 mA more; the MCU at half its current.
  EXPECT_EQ(b.charge[BoardPower::kRadio] - a.charge[BoardPower::kRadio],
            chargeOf(9 * kMilliamp, vboard::microseconds(900)));
  EXPECT_EQ(b.charge[BoardPower::kMcu] * 2, a.charge[BoardPower::kMcu]);
}

TEST(BoardFigures, AnMcuSleepingInItsIdleLoopRunsOnlyWhileTheFirmwareWorks) {
  MeteredRun run(with({"mcu.sleep=1mA"}));
  run.runTo(milliseconds(1600));
  unsigned checked = 0;
  for (const FrameRecord& frame : run.ledger.frames()) {
    if (!frame.complete) continue;
    ++checked;
    // The firmware prints its frame line and waits for the radio without
    // idling: from powering the radio up until powering it down, after
    // handing the line's last character to the USART, the MCU runs at
    // 8 mA; the 100 ms ticks in between take microseconds.
    ASSERT_TRUE(frame.settledAt);
    const Picoseconds span = frame.end - frame.start;
    const Picoseconds busy = *frame.settledAt - frame.start;
    const auto atLeast = chargeOf(1 * kMilliamp, span - busy) + chargeOf(8 * kMilliamp, busy);
    const auto slept = frame.charge[BoardPower::kMcuIfSleeping];
    EXPECT_GE(slept, atLeast);
    EXPECT_LE(slept, atLeast + chargeOf(7 * kMilliamp, vboard::microseconds(100)));
    // Far below the MCU that spins in its idle loop.
    EXPECT_LT(slept, frame.charge[BoardPower::kMcu] / 6);
  }
  EXPECT_EQ(checked, 2u);
}

TEST(BoardFigures, TheSummaryGivesBothCellsAndWarnsWhereACellFallsShort) {
  struct Case {
    std::initializer_list<const char*> currents;
    bool cr2032Warning;
    bool estimateMarks;
  };
  const Case cases[] = {
      {{}, true, true},                      // 8 mA: above a CR2032's 3 mA
      {{"mcu.run=10uA/MHz"}, false, false},  // 0.8 mA, and no estimate left in it
  };
  for (const auto& c : cases) {
    MeteredRun run(with(c.currents));
    run.runTo(milliseconds(1100));
    vboard::energy::ReportSettings settings;
    const auto figures = computeFigures(run.power, run.ledger, milliseconds(1100), settings);
    const std::string text = renderFigures(figures, run.power.table(), settings);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("battery life on CR2032 (225 mAh)"), std::string::npos);
    EXPECT_NE(text.find("battery life on 2xAA (2500 mAh)"), std::string::npos);
    EXPECT_NE(text.find("per OK frame (1, 500 ms each)"), std::string::npos);
    EXPECT_EQ(text.find("warning: the average") != std::string::npos, c.cr2032Warning);
    EXPECT_EQ(text.find("average current: ~") != std::string::npos, c.estimateMarks);
    EXPECT_EQ(text.find("estimates: mcu.run") != std::string::npos, c.estimateMarks);
    EXPECT_EQ(text.find("what-if"), std::string::npos);  // only when asked
    // Battery life is the capacity over the run's average current.
    ASSERT_TRUE(figures.cells[0].hours);
    EXPECT_NEAR(static_cast<double>(*figures.cells[0].hours),
                static_cast<double>(0.225L / figures.totalAmps), 1e-9);
  }
}

TEST(BoardFigures, NoFigureRestsOnNothing) {
  const CurrentTable defaults;
  CurrentTable nothingDrawn;
  std::string error;
  for (const auto& f : defaults.figures()) {
    ASSERT_TRUE(nothingDrawn.set(f.key + "=0mA", error)) << error;
  }
  struct Case {
    const char* what;
    CurrentTable table;
    Picoseconds until;
    std::vector<std::string> says, never;
  };
  const Case cases[] = {
      {"a run of no time",
       {},
       0,
       {"no figures: the run ended where it began"},
       {"average current", "per ", "battery life", "what-if"}},
      {"a run before the first frame",
       {},
       milliseconds(300),
       {"per frame: no frame in this run", "battery life on CR2032 (225 mAh): ~"},
       {"per OK"}},
      {"a run whose one frame has no end",
       {},
       milliseconds(800),
       {"per frame: no complete frame in this run"},
       {"per OK"}},
      {"a board that draws nothing",
       nothingDrawn,
       milliseconds(1100),
       {"average current: 0.00 A",
        "battery life on CR2032 (225 mAh): no figure, the run drew no current",
        "battery life on 2xAA (2500 mAh): no figure"},
       {"warning", " h\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MeteredRun run(c.table);
    run.runTo(c.until);
    vboard::energy::ReportSettings settings;
    settings.whatIfSleeps = true;
    const auto figures = computeFigures(run.power, run.ledger, c.until, settings);
    const std::string text = renderFigures(figures, run.power.table(), settings);
    SCOPED_TRACE(text);
    for (const auto& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << s;
    for (const auto& s : c.never) EXPECT_EQ(text.find(s), std::string::npos) << s;
  }
}

}  // namespace
