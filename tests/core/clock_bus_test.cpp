// The virtual board's spine: event order, time, bus decoding and clock gating.
#include <gtest/gtest.h>

#include "vboard/core/bus.h"
#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/trace.h"

namespace vboard {
namespace {

// The event cancelled at 3 us never runs. Advancing to 4 us stops the clock at 4 us with the 5 us
// events still queued. Those two share an instant, so they run in scheduling order, b before c.
TEST(VirtualClock, RunsEventsInTimeOrderAndSameInstantInSchedulingOrder) {
  VirtualClock clock;
  std::string order;
  clock.at(microseconds(5), [&] { order += "b"; });
  clock.at(microseconds(1), [&] { order += "a"; });
  clock.at(microseconds(5), [&] { order += "c"; });
  const auto cancelled = clock.at(microseconds(3), [&] { order += "x"; });
  clock.cancel(cancelled);
  clock.advanceTo(microseconds(4));
  EXPECT_EQ(order, "a");
  EXPECT_EQ(clock.now(), microseconds(4));
  EXPECT_EQ(clock.nextEventTime(), microseconds(5));
  clock.advanceTo(microseconds(10));
  EXPECT_EQ(order, "abc");
}

// Each run of tick schedules the next one 1 ms later, and those events fall inside the same
// advance. So advancing to 10 ms runs ticks at 1, 2, ... 10 ms, including the one landing exactly
// on the target: ten in all.
TEST(VirtualClock, EventsScheduledByEventsRunInTheSameAdvance) {
  VirtualClock clock;
  int ticks = 0;
  std::function<void()> tick = [&] {
    ++ticks;
    clock.after(milliseconds(1), tick);
  };
  clock.at(milliseconds(1), tick);
  clock.advanceTo(milliseconds(10));
  EXPECT_EQ(ticks, 10);
}

// A one-register device that remembers the width of its last access, so the test can check that
// the bus hands byte and halfword accesses through unchanged.
struct Scratch : BusDevice {
  std::uint32_t reg = 0;
  unsigned lastSize = 0;
  std::uint32_t read(std::uint32_t, unsigned size) override {
    lastSize = size;
    return reg;
  }
  void write(std::uint32_t, unsigned size, std::uint32_t value) override {
    lastSize = size;
    reg = value;
  }
};

TEST(Bus, DecodesKeepsWidthGatesAndReportsUnmapped) {
  VirtualClock clock;
  Trace trace;
  trace.setRecording(true);
  Bus bus(clock, trace);
  Scratch a, b;
  bool bOn = false;
  bus.map(0x40000000, 0x400, "A", a);
  // B's gate callback reads bOn, so flipping that flag switches B's clock on and off without
  // remapping it.
  bus.map(0x40013000, 0x400, "B", b, [&] { return bOn; });

  bus.write(0x40000004, 1, 0x5A);
  EXPECT_EQ(a.reg, 0x5Au);
  EXPECT_EQ(a.lastSize, 1u);

  bus.write(0x40013000, 4, 7);  // clock off: ignored, said once
  EXPECT_EQ(b.reg, 0u);
  // A gated read returns 0, and the warning count checked next stays at 1 across both the write
  // and this read.
  EXPECT_EQ(bus.read(0x40013000, 4), 0u);
  EXPECT_EQ(trace.select(Severity::Warning).size(), 1u);
  bOn = true;
  bus.write(0x40013000, 4, 7);
  // A 2-byte read after a 4-byte write still gives 7, because Scratch returns reg whatever the
  // width.
  EXPECT_EQ(bus.read(0x40013000, 2), 7u);
  EXPECT_FALSE(trace.faulted());

  // A debugger's reads: nothing traced, nothing faulted, 0 where a read gives 0,
  // nothing where nothing is mapped.
  bOn = false;
  EXPECT_EQ(bus.peek(0x40013000, 4), 0u);
  EXPECT_EQ(bus.peek(0x40000004, 4), 0x5Au);
  // Outside both windows peek gives nullopt, unlike the 0 of a gated device. 0x400133FC is B's
  // last word (0x40013000 + 0x3FC), still inside its 0x400-byte window.
  EXPECT_EQ(bus.peek(0x40020000, 4), std::nullopt);
  EXPECT_EQ(bus.peek(0x400133FC, 4), 0u);
  EXPECT_EQ(trace.select(Severity::Warning).size(), 1u);
  EXPECT_FALSE(trace.faulted());

  // A real read of the same unmapped address faults, and the fault text names the address in hex.
  bus.read(0x40020000, 4);
  ASSERT_TRUE(trace.faulted());
  EXPECT_NE(trace.firstFault().find("0x40020000"), std::string::npos);
}

struct Fifo : Scratch {
  bool readIsRepeatable(std::uint32_t offset) const override { return offset != 0x0C; }
};

// The device's answer is used only while its gate is on. A gated device reads 0 every time and an
// unmapped address faults, so both count as repeatable.
TEST(Bus, RepeatableReadsAreTheDevicesSayUnlessItsClockIsOff) {
  VirtualClock clock;
  Trace trace;
  Bus bus(clock, trace);
  Fifo spi;
  bool on = true;
  bus.map(0x40013000, 0x400, "SPI", spi, [&] { return on; });
  EXPECT_TRUE(bus.readIsRepeatable(0x40013008));
  EXPECT_FALSE(bus.readIsRepeatable(0x4001300C));  // pops a FIFO
  on = false;
  EXPECT_TRUE(bus.readIsRepeatable(0x4001300C));  // reads 0 every time
  EXPECT_TRUE(bus.readIsRepeatable(0x50000000));  // unmapped: a fault, not a value
}

TEST(Net, DriversPullsAndFloatingLevel) {
  Trace trace;
  trace.setRecording(true);
  trace.setPinEdges(true);
  Net net("MISO", trace, false);
  auto& chip = net.addDriver("chip");
  auto& other = net.addDriver("other");
  std::vector<std::pair<bool, Picoseconds>> seen;
  const auto listening =
      net.onChange([&](bool level, Picoseconds t) { seen.emplace_back(level, t); });

  // With no drivers, setting the floating level high at t=1 is itself an edge, the first one seen.
  net.setFloatingLevel(true, 1);
  chip.drive(false, 2);
  net.setPull(true, 3);  // a driver wins over a pull
  chip.release(4);       // pull-up holds the line high: no edge
  other.drive(false, 5);
  chip.drive(true, 6);  // contention
  EXPECT_EQ(seen, (std::vector<std::pair<bool, Picoseconds>>{
                      {true, 1}, {false, 2}, {true, 4}, {false, 5}, {true, 6}}));
  // Opposite drivers at t=6 fault the trace, yet listeners are still told the new level, high.
  EXPECT_TRUE(trace.faulted());
}

}  // namespace
}  // namespace vboard
