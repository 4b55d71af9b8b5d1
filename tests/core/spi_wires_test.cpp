// The generic wire tools: a bit-level master and a slave port on the same
// nets, every edge on the clock when it happens, in each SPI mode.
#include <gtest/gtest.h>

#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/spi_bit_master.h"
#include "vboard/core/spi_monitor.h"
#include "vboard/core/spi_slave_port.h"
#include "vboard/core/timer.h"
#include "vboard/core/trace.h"

namespace vboard {
namespace {

// Answers 0xA5 first, then each byte it received; keeps what it was told.
struct EchoSlave : SpiSlave {
  // MOSI bytes received since the last selection; selected() clears them.
  std::vector<std::uint8_t> in;
  // The bit count passed to each deselected() call.
  std::vector<unsigned> cutAfterBits;
  std::vector<SpiViolation> violations;
  // 0xA5 is the first MISO byte. Each received byte is returned from byteDone as the next one, so
  // MISO lags MOSI by one byte.
  std::uint8_t selected(Picoseconds) override {
    in.clear();
    return 0xA5;
  }
  std::uint8_t byteDone(std::uint8_t mosi, std::uint8_t, Picoseconds) override {
    in.push_back(mosi);
    return mosi;
  }
  void deselected(unsigned bits, Picoseconds) override { cutAfterBits.push_back(bits); }
  void violation(SpiViolation v, Picoseconds, Picoseconds) override { violations.push_back(v); }
};

struct Wires {
  VirtualClock clock;
  Trace trace;
  Net csn{"CSN", trace, true}, sck{"SCK", trace}, mosi{"MOSI", trace}, miso{"MISO", trace};
  EchoSlave slave;
  // The port drives MISO through its own driver on that net.
  SpiSlavePort port{slave,
                    csn,
                    sck,
                    mosi,
                    miso,
                    &miso.addDriver("slave MISO"),
                    SpiLimits{100 * kNanosecond, 2 * kNanosecond, 2 * kNanosecond}};
  SpiMonitor monitor{trace, csn, sck, mosi, miso};
  SpiBitMaster master{clock, "master", csn, sck, mosi, miso};
  std::vector<Picoseconds> late;  // edges reported at another time than the clock's
  Subscription lateness;

  Wires() {
    trace.setPinEdges(true);
    trace.setRecording(true);
    // Records any trace event stamped at a time other than clock.now() when it is reported. The
    // handle is a member so the check covers every transfer.
    lateness = trace.subscribe([this](const TraceEvent& e) {
      if (e.t != clock.now()) late.push_back(e.t);
    });
  }
};

TEST(SpiBitMaster, EdgesHappenOnTheClockAndTheSlaveAnswersInMode0) {
  Wires w;
  std::vector<std::uint8_t> got;
  Picoseconds doneAt = 0;
  const Picoseconds start = microseconds(3);
  const Picoseconds end = w.master.transfer(
      {0x3C, 0xC3, 0x00}, start, [&](const std::vector<std::uint8_t>& miso, Picoseconds t) {
        got = miso;
        doneAt = t;
      });
  // Three bytes are 24 bits of two half periods each, plus one more half period, so the end lies
  // 49 half periods after start.
  EXPECT_EQ(end, start + (2 * 24 + 1) * w.master.halfPeriod());
  // One picosecond before the end the master is still busy and the callback has not run; it runs
  // exactly at the end.
  w.clock.advanceTo(end - 1);
  EXPECT_TRUE(w.master.busy());
  EXPECT_TRUE(got.empty());
  w.clock.advanceTo(end);
  EXPECT_FALSE(w.master.busy());
  EXPECT_EQ(doneAt, end);
  // The last byte sent, 0x00, is received by the slave but never echoed back.
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0xA5, 0x3C, 0xC3}));
  EXPECT_EQ(w.slave.in, (std::vector<std::uint8_t>{0x3C, 0xC3, 0x00}));
  EXPECT_TRUE(w.late.empty()) << w.late.size() << " events stamped off the clock";
  EXPECT_TRUE(w.slave.violations.empty());
  // The last trace event is the monitor's record of the transaction, which must match both sides.
  ASSERT_EQ(w.trace.events().back().source, SpiMonitor::kTraceSource);
  const auto& seen = std::get<SpiTransaction>(w.trace.events().back().data);
  EXPECT_EQ(seen.mosi, w.slave.in);
  EXPECT_EQ(seen.miso, got);
}

TEST(SpiBitMaster, WrongModesAndSpeedsAreReportedOncePerTransaction) {
  struct Case {
    unsigned mode;
    std::uint64_t hz;
    SpiViolation expected;
  };
  // Each case breaks one of the slave's rules. Only the first violation must be the expected one,
  // and a transaction may report at most two.
  for (const Case c : {Case{1, 8'000'000, SpiViolation::HoldTooShort},
                       Case{2, 8'000'000, SpiViolation::ClockHighAtSelect},
                       Case{0, 16'000'000, SpiViolation::ClockTooFast}}) {
    Wires w;
    w.master.setMode(c.mode);
    w.master.setClock(c.hz);
    // transfer returns its end time, so advancing there completes the two-byte transfer; no
    // callback is needed.
    w.clock.advanceTo(w.master.transfer({0xFF, 0x00}, 0));
    ASSERT_FALSE(w.slave.violations.empty()) << "mode " << c.mode;
    EXPECT_EQ(w.slave.violations.front(), c.expected) << "mode " << c.mode;
    EXPECT_LE(w.slave.violations.size(), 2u) << "mode " << c.mode;
  }
}

TEST(SpiBitMaster, AByteCutShortIsToldToTheSlave) {
  Wires w;
  // The transfer is cut 4 bits into its second byte: the slave keeps only the first whole byte,
  // and its deselected() call reports the 4 bits.
  w.clock.advanceTo(w.master.transfer({0x12, 0xF0}, 0, {}, 4));
  EXPECT_EQ(w.slave.in, (std::vector<std::uint8_t>{0x12}));
  EXPECT_EQ(w.slave.cutAfterBits, (std::vector<unsigned>{4}));
}

// At 5 us only the replacing 2 us callback has run. cancel() drops the 6 us one, and the 7 us one
// goes with the timer at the block's end, leaving the clock's queue empty.
TEST(Timer, RestartReplacesCancelTakesOffAndDestructionTakesOff) {
  VirtualClock clock;
  int ran = 0;
  {
    Timer timer(clock);
    timer.start(microseconds(1), [&] { ran += 1; });
    timer.start(microseconds(2), [&] { ran += 10; });  // replaces the first
    clock.advanceTo(microseconds(5));
    EXPECT_EQ(ran, 10);
    EXPECT_FALSE(timer.pending());
    timer.start(microseconds(6), [&] { ran += 100; });
    timer.cancel();
    timer.start(microseconds(7), [&] { ran += 1000; });
  }
  clock.advanceTo(microseconds(10));
  EXPECT_EQ(ran, 10);
  EXPECT_FALSE(clock.nextEventTime().has_value());
}

}  // namespace
}  // namespace vboard
