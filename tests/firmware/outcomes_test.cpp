// The outcomes of a frame as the whole firmware meets them: no receiving
// node, no chip (MISO floating low or high), the counter's wrap, and a link
// that comes back after failed frames.
#include "tests/firmware/firmware_fixture.h"

namespace fwtest {
namespace {

using vboard::milliseconds;
using vboard::seconds;

bool isStatusRead(const Bytes& mosi) { return mosi == Bytes{0x07, 0xFF}; }

// The transactions of each frame, from the payload upload to the power-down.
std::vector<std::vector<vboard::SpiTransaction>> framesOf(
    const std::vector<vboard::SpiTransaction>& all) {
  std::vector<std::vector<vboard::SpiTransaction>> frames;
  bool inFrame = false;
  for (const auto& t : all) {
    if (!t.mosi.empty() && t.mosi[0] == 0xA0) {
      frames.emplace_back();
      inFrame = true;
    }
    if (inFrame) frames.back().push_back(t);
    if (t.mosi.size() == 2 && t.mosi[0] == 0x20) inFrame = false;  // CONFIG written: power-down
  }
  return frames;
}

TEST(Outcomes, ReceiverOffGivesMaxRetransmitAndTheCounterGoesOn) {
  vboard::BoardOptions options;
  options.receiver = false;
  auto sim = booted(options);
  int attempts = 0;
  const auto counting = sim->board().trace().subscribe([&](const vboard::TraceEvent& e) {
    if (auto* p = std::get_if<vboard::AirPacket>(&e.data); p && p->from == sim->board().name())
      ++attempts;
  });
  ASSERT_EQ(sim->runUntil(milliseconds(1600)), Stop::TimeReached);

  std::vector<std::string> want = {kOnLine};
  for (unsigned k = 0; k < 3; ++k) want.push_back(frameLine(k, "[1E] MAX RETRANSMIT"));
  EXPECT_EQ(lines(sim->board().trace().console()), want);
  EXPECT_EQ(attempts, 3 * 11);  // the first try and 10 retransmissions each
  EXPECT_TRUE(sim->board().receiver().delivered().empty());

  // Report, then clear the flags, then drop the unacknowledged payload.
  const auto frames = framesOf(sim->board().spi().transactions());
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& f = frames[k];
    ASSERT_GE(f.size(), 7u);
    std::size_t i = 1;
    while (i < f.size() && isStatusRead(f[i].mosi) && (f[i].miso[1] & 0x30) == 0) ++i;
    ASSERT_GT(i, 1u);
    const std::vector<Bytes> tail = {{0x07, 0xFF}, {0x07, 0xFF}, {0x27, 0x7E},
                                     {0xE1},       {0x00, 0xFF}, {0x20, 0x08}};
    ASSERT_EQ(f.size() - i, tail.size());
    EXPECT_EQ(mosiOf({f.begin() + static_cast<std::ptrdiff_t>(i), f.end()}), tail);
    EXPECT_EQ(f[i].miso[1], 0x1E);  // the poll that ended the wait
  }
  EXPECT_EQ(sim->board().chip()->txFifoCount(), 0u);
  EXPECT_EQ(sim->board().chip()->reg(0x07) & 0x70, 0);

  // The report leaves before the flags are cleared.
  std::vector<Picoseconds> reports, clears;
  for (const auto& e : sim->board().trace().events()) {
    if (auto* c = std::get_if<vboard::ConsoleChar>(&e.data); c && c->c == '[') {
      reports.push_back(e.t);
    }
    if (auto* t = std::get_if<vboard::SpiTransaction>(&e.data);
        t && e.source == vboard::SpiMonitor::kTraceSource && e.t > kAfterBoot &&
        t->mosi == Bytes{0x27, 0x7E}) {
      clears.push_back(e.t);
    }
  }
  ASSERT_EQ(reports.size(), 3u);
  ASSERT_EQ(clears.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_LT(reports[k], clears[k]) << "frame " << k;
}

TEST(Outcomes, NoChipMisoHighReadsAsMaxRetransmit) {
  vboard::BoardOptions options;
  options.chip = false;
  options.misoFloatsHigh = true;
  auto sim = booted(options);
  ASSERT_EQ(sim->runUntil(milliseconds(1100)), Stop::TimeReached);
  EXPECT_EQ(lines(sim->board().trace().console()),
            (std::vector<std::string>{kNotResponding, frameLine(0, "[FF] MAX RETRANSMIT"),
                                      frameLine(1, "[FF] MAX RETRANSMIT")}));
}

// Each poll costs about 4 us of virtual time, and the full budget is over a
// million polls: this run covers one whole time-out and the next frame's start.
TEST(Outcomes, NoChipMisoLowTimesOutAfterTheFullPollBudget) {
  vboard::BoardOptions options;
  options.chip = false;
  vboard::Simulation sim(options);

  // A digest instead of a recording: a million transactions per frame.
  struct Other {
    Picoseconds t;
    Bytes mosi;
    std::uint64_t pollsBefore;
  };
  std::vector<Other> others;
  std::uint64_t polls = 0;
  std::vector<Picoseconds> ticks, ceRises, ceFalls;
  std::string console;
  std::vector<Picoseconds> lineStarts;
  const auto watching = sim.board().trace().subscribe([&](const vboard::TraceEvent& e) {
    if (auto* t = std::get_if<vboard::SpiTransaction>(&e.data);
        t && e.source == vboard::SpiMonitor::kTraceSource) {
      if (isStatusRead(t->mosi) && t->miso[1] == 0x00) {
        ++polls;
      } else {
        others.push_back({e.t, t->mosi, polls});
        polls = 0;
      }
    } else if (auto* c = std::get_if<vboard::ConsoleChar>(&e.data)) {
      if (console.empty() || console.back() == '\n') lineStarts.push_back(e.t);
      console += c->c;
    } else if (auto* x = std::get_if<vboard::ExceptionEntry>(&e.data); x && x->number == 15) {
      ticks.push_back(e.t);
    }
  });
  const auto ceEdges = sim.board().ce().onChange(
      [&](bool level, Picoseconds t) { (level ? ceRises : ceFalls).push_back(t); });

  // The first frame starts near 0.51 s and polls for about 4.3 s; the next
  // one starts near 5.21 s.
  ASSERT_EQ(sim.runUntil(milliseconds(5300)), Stop::TimeReached);

  const auto consoleLines = lines(console);
  ASSERT_EQ(consoleLines.size(), 3u) << console;
  EXPECT_EQ(consoleLines[0], kNotResponding);
  EXPECT_EQ(consoleLines[1], frameLine(0, "TIMEOUT"));
  const std::string nextHead = frameLine(1, "");
  EXPECT_EQ(consoleLines[2], nextHead.substr(0, nextHead.size() - 2)) << "second frame under way";

  // Frame 0: payload, exactly 1048576 STATUS reads, CE low, flush, power-down.
  std::size_t upload = 0;
  while (upload < others.size() && others[upload].mosi[0] != 0xA0) ++upload;
  ASSERT_LT(upload + 3, others.size());
  EXPECT_EQ(others[upload + 1].pollsBefore, 1048576u);
  EXPECT_EQ(others[upload + 1].mosi, Bytes{0xE1}) << "no flag clearing after a time-out";
  EXPECT_EQ(others[upload + 2].mosi, (Bytes{0x00, 0xFF}));
  EXPECT_EQ(others[upload + 3].mosi, (Bytes{0x20, 0x00}));  // CONFIG read as 0x00
  ASSERT_GE(ceRises.size(), 1u);
  ASSERT_GE(ceFalls.size(), 1u);
  EXPECT_GT(ceRises[0], others[upload].t);
  EXPECT_GT(ceFalls[0], ceRises[0]);
  EXPECT_LT(ceFalls[0], others[upload + 1].t) << "CE low before the flush";
  EXPECT_GT(others[upload + 1].t - ceRises[0], seconds(4));

  // While the frame's handler polls, the tick cannot be taken: its expiries
  // merge into one handler run, taken at once after the frame. That run and
  // the next three count; the fifth sends the next frame.
  const Picoseconds frame0End = others[upload + 3].t;
  std::vector<Picoseconds> after;
  for (auto t : ticks) {
    if (t > ceRises[0] && t < frame0End) ADD_FAILURE() << "a tick taken inside the frame";
    if (t > frame0End) after.push_back(t);
  }
  ASSERT_GE(after.size(), 5u);
  EXPECT_LT(after[0] - frame0End, milliseconds(1)) << "the merged tick";
  EXPECT_EQ(after[4] - after[1], milliseconds(300));
  ASSERT_EQ(lineStarts.size(), 3u);
  EXPECT_GT(lineStarts[2], after[4]);
  EXPECT_LT(lineStarts[2], after[4] + milliseconds(1));
  EXPECT_GT(lineStarts[2] - lineStarts[1], seconds(4)) << "late by the time-out";
  EXPECT_FALSE(sim.board().trace().faulted()) << sim.board().trace().firstFault();
}

// 259 frames: the counter runs 00 to FF and starts again at 00.
TEST(Outcomes, CounterWrapsFromFFTo00) {
  vboard::Simulation sim;
  std::string console;
  const auto reading = sim.board().trace().subscribe([&](const vboard::TraceEvent& e) {
    if (auto* c = std::get_if<vboard::ConsoleChar>(&e.data)) console += c->c;
  });
  // Each line checked as it comes, a second at a time: a fault that breaks
  // every frame fails at the first, not after 130 s of runs.
  std::size_t checked = 0;
  for (Picoseconds t = 0; t < seconds(130);) {
    t += seconds(1);
    ASSERT_EQ(sim.runUntil(t), Stop::TimeReached);
    const auto got = lines(console);
    for (; checked < got.size() && got[checked].ends_with("\r\n"); ++checked) {
      ASSERT_EQ(got[checked], checked == 0 ? kOnLine : frameLine((checked - 1) & 0xFF, "[2E] OK"))
          << "line " << checked << ", " << sim.whereTheFirmwareIs();
    }
  }
  ASSERT_EQ(checked, 1u + 259u);
  const auto delivered = deliveredHex(sim);
  ASSERT_EQ(delivered.size(), 259u);
  EXPECT_EQ(delivered[255], framesHex({0xFF})[0]);
  EXPECT_EQ(delivered[256], framesHex({0x00})[0]);
  EXPECT_EQ(delivered[258], framesHex({0x02})[0]);
}

// Two frames fail, then the receiving node hears again. A failed payload
// left in the chip would go out ahead of the next frame's: the node must get
// exactly the frames reported OK.
class LinkBack : public ::testing::TestWithParam<bool> {};

TEST_P(LinkBack, OnlyTheFramesReportedOkArrive) {
  const Picoseconds back = milliseconds(1250);  // between frames 1 and 2
  vboard::BoardOptions options;
  const bool outage = GetParam();
  if (outage) {
    options.outages = {{0, back}};
  } else {
    options.receiver = false;
  }
  auto sim = booted(options);
  if (!outage) sim->board().receiver().setEnabled(true, back);
  ASSERT_EQ(sim->runUntil(seconds(3)), Stop::TimeReached);

  EXPECT_EQ(lines(sim->board().trace().console()),
            (std::vector<std::string>{kOnLine, frameLine(0, "[1E] MAX RETRANSMIT"),
                                      frameLine(1, "[1E] MAX RETRANSMIT"), frameLine(2, "[2E] OK"),
                                      frameLine(3, "[2E] OK"), frameLine(4, "[2E] OK")}));
  EXPECT_EQ(deliveredHex(*sim), framesHex({2, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(ReceiverOffThenOn, LinkBack, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Outage" : "NodeDisabled"; });

}  // namespace
}  // namespace fwtest
