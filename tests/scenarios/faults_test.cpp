// The firmware under faults: the module unplugged, interference, loss, a
// receiver set up differently, a broken MISO line, a tick shorter than a
// frame. Each scenario states what the console and the air show, and the
// LinkAudit checks that nothing is lost or invented on the way. Every
// scenario runs on both front ends: the host build and the flashed ARM image
// on the emulated core.
//
// Outages: the air decides when a packet starts; a packet that overlaps an
// outage anywhere, even by its last bit, is lost as a whole.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "scenario_run.h"

namespace scenarios {
namespace {

constexpr Picoseconds kTick = milliseconds(100);
constexpr FrontEndKind kBoth[] = {FrontEndKind::Native, FrontEndKind::Emulated};
const std::string kOk = "[2E] OK";
const std::string kMaxRt = "[1E] MAX RETRANSMIT";  // MAX_RT, RX FIFO empty

// Outcomes as the console shows them, counter by counter from 00.
std::vector<std::string> outcomes(const ScenarioRun& run) {
  std::vector<std::string> out;
  for (const auto& f : run.frames()) out.push_back(f.outcome);
  return out;
}

std::vector<std::string> repeat(const std::string& outcome, std::size_t n) {
  return std::vector<std::string>(n, outcome);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Interrupt entry waits for the instruction under way: on the emulated core a
// tick's handler starts up to a few cycles after the tick, so spans between
// handler runs are compared to whole periods within this.
constexpr Picoseconds kEntryLatency = vboard::microseconds(1);

// `span` is `periods` tick periods, give or take the entry latency.
::testing::AssertionResult isPeriods(Picoseconds span, Picoseconds periods, Picoseconds period) {
  const Picoseconds expected = periods * period;
  const Picoseconds off = span > expected ? span - expected : expected - span;
  if (off <= kEntryLatency) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << span << " ps is not " << periods << " periods of " << period << " ps";
}

// Every frame comes from the fifth SysTick handler run after the previous
// frame's. Ticks fall on one grid; a handler that outlasts ticks gets one
// merged run right after it returns, and the ticks it covered are not made
// up: that run and four more on the grid, so the next frame is (covered + 4)
// periods later instead of 5 (covering one tick costs nothing).
void expectTicksMergeAsTheFirmwareCounts(const ScenarioRun& run, Picoseconds period) {
  const auto& ticks = run.sysTicks;
  const auto& frames = run.frames();
  ASSERT_GE(frames.size(), 2u);
  ASSERT_FALSE(ticks.empty());
  const Picoseconds grid = ticks.front();
  const auto onGrid = [&](Picoseconds t) {
    const Picoseconds off = (t - grid) % period;
    return off < vboard::microseconds(20) || period - off <= kEntryLatency;
  };
  // The handler run that printed each frame: the last entry before its line.
  std::vector<std::size_t> frameTick;
  for (const auto& f : frames) {
    std::size_t i = 0;
    while (i + 1 < ticks.size() && ticks[i + 1] < f.lineStart) ++i;
    frameTick.push_back(i);
  }
  for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const std::size_t a = frameTick[k], b = frameTick[k + 1];
    ASSERT_EQ(b - a, 5u) << "handler runs between two frames";
    const Picoseconds start = ticks[a];
    EXPECT_TRUE(onGrid(start));
    const Picoseconds firstAfter = ticks[a + 1];
    if (onGrid(firstAfter)) {
      // Nothing merged: the next tick came after the frame's work.
      EXPECT_TRUE(isPeriods(firstAfter - start, 1, period));
      EXPECT_TRUE(isPeriods(ticks[b] - start, 5, period));
    } else {
      // The merged run, right after the handler; the ticks it covered are gone.
      const Picoseconds covered = (firstAfter - start) / period;
      EXPECT_GE(covered, 1u);
      EXPECT_TRUE(isPeriods(ticks[b] - start, covered + 4, period));
    }
    for (std::size_t i = a + 2; i <= b; ++i) EXPECT_TRUE(onGrid(ticks[i]));
  }
}

// The STATUS poll budget is a count of polls (1,048,576); how long it lasts is
// the CPU's: about 4.4 s on the native front end (4 cycles a bus access), about
// 4.8 s for the image's own instructions on the emulated core. A frame that
// polls it out holds the next one back by this many ticks instead of 5.
unsigned ticksAfterTimeout(FrontEndKind kind) { return kind == FrontEndKind::Native ? 47 : 51; }
// The longest a frame line may stay open: the budget and a little.
Picoseconds pollBudgetLimit(FrontEndKind kind) {
  return kind == FrontEndKind::Native ? milliseconds(4600) : milliseconds(4900);
}

class OnFrontEnd : public ::testing::TestWithParam<FrontEndKind> {};
const auto frontEndTestName = [](const auto& info) { return frontEndName(info.param); };

// ---- The module unplugged ----------------------------------------------

// Power goes at 10 s, between frames, and comes back at 20 s. Without supply
// MISO floats low, so STATUS reads 00 and the firmware polls its whole budget
// for each frame: TIMEOUT, the ticks meanwhile merged. At 20 s the chip runs
// its 100 ms power-on reset and then holds its reset values. On the native
// front end the third frame without supply starts at 19.41 s and polls
// through the chip's return, reading STATUS 0E (no flag) to its TIMEOUT; the
// image's longer budget starts that frame at 20.21 s, after the reset, so it
// goes on air at once: two TIMEOUT lines instead of three. The firmware configured the chip once,
// at boot, and does not again: from then on each frame sets PWR_UP, and the chip sends with its
// reset configuration, channel 2, 2 Mbit/s, address E7E7E7E7E7, 1-byte CRC, 3 retransmissions 250
// us apart. Nobody listens there: 4 packets, MAX_RT, the payload flushed, PWR_UP cleared again. The
// boot line is not printed again.
using Unplugged = OnFrontEnd;
TEST_P(Unplugged, TenSecondsMidRunTheChipComesBackWithItsResetConfiguration) {
  vboard::BoardOptions options;
  options.unplugged = {{seconds(10), seconds(20)}};
  const ScenarioRun run(options, seconds(26), GetParam());
  expectSoundLink(run);

  EXPECT_EQ(run.audit->otherLines(), std::vector<std::string>{LinkAudit::kBootLine});
  const bool native = GetParam() == FrontEndKind::Native;
  const std::size_t timeouts = native ? 3 : 2;
  const std::size_t maxRts = native ? 4 : 12;
  EXPECT_EQ(outcomes(run), repeat(kOk, 19) + repeat("TIMEOUT", timeouts) + repeat(kMaxRt, maxRts));
  const auto& f = run.frames();
  ASSERT_EQ(f.size(), 19 + timeouts + maxRts);
  EXPECT_TRUE(isPeriods(f[0x13].lineStart - f[0x12].lineStart, 5, kTick));
  for (std::size_t k = 0x13; k < 0x13 + timeouts; ++k) {
    EXPECT_TRUE(
        isPeriods(f[k + 1].lineStart - f[k].lineStart, ticksAfterTimeout(GetParam()), kTick));
  }
  EXPECT_TRUE(isPeriods(f[0x14 + timeouts].lineStart - f[0x13 + timeouts].lineStart, 5, kTick));
  expectTicksMergeAsTheFirmwareCounts(run, kTick);
  EXPECT_EQ(run.sim->board().receiver().deliveredCount(), 19u);

  unsigned before = 0, during = 0, after = 0;
  for (const auto& p : run.txAir) {
    if (p.start < seconds(10)) {
      ++before;
      EXPECT_EQ(p.channel, 60u);
    } else if (p.start < seconds(20)) {
      ++during;
    } else {
      ++after;
      EXPECT_EQ(p.channel, 2u);
      EXPECT_EQ(p.rateKbps, 2000u);
      EXPECT_EQ(p.address, (std::vector<std::uint8_t>{0xE7, 0xE7, 0xE7, 0xE7, 0xE7}));
      EXPECT_EQ(p.crcBytes, 1u);
      EXPECT_FALSE(p.lost);
    }
  }
  EXPECT_EQ(before, 19u);
  EXPECT_EQ(during, 0u);
  EXPECT_EQ(after, 4u * maxRts);

  auto& chip = *run.sim->board().chip();
  EXPECT_EQ(chip.reg(0x00), 0x08);  // CONFIG: reset value, PWR_UP cleared by the firmware
  EXPECT_EQ(chip.reg(0x04), 0x03);  // SETUP_RETR
  EXPECT_EQ(chip.reg(0x05), 0x02);  // RF_CH
  EXPECT_EQ(chip.reg(0x06), 0x0E);  // RF_SETUP
  EXPECT_EQ(chip.txFifoCount(), 0u);
}

// ---- Interference ------------------------------------------------------

// Three outages in one run. Frame 03's first packet ends at 2.014755 s and
// reaches the node; the 0.3 s outage starts before its ACK, so every ACK and
// retransmission is lost: MAX RETRANSMIT although delivered. The 2 s outage
// (3.52 s to 5.52 s) swallows frames 07 to 09 whole; frame 0A's fourth
// attempt starts 5.519945 s and straddles its end: lost, the fifth gets
// through. The 20 s outage swallows 40 frames; the link resumes after it.
using Outages = OnFrontEnd;
TEST_P(Outages, ShortMediumAndLongEachLoseWhatOverlapsThem) {
  vboard::BoardOptions options;
  options.outages = {{vboard::microseconds(2014800), vboard::microseconds(2314800)},
                     {milliseconds(3520), milliseconds(5520)},
                     {seconds(10), seconds(30)}};
  const ScenarioRun run(options, seconds(32), GetParam());
  expectSoundLink(run);

  EXPECT_EQ(outcomes(run), repeat(kOk, 3) + repeat(kMaxRt, 1) + repeat(kOk, 3) + repeat(kMaxRt, 3) +
                               repeat(kOk, 9) + repeat(kMaxRt, 40) + repeat(kOk, 4));
  const auto& f = run.frames();
  EXPECT_EQ(f[0x03].deliveries, 1u);
  EXPECT_EQ(f[0x03].attempts, 11u);
  EXPECT_EQ(f[0x0A].attempts, 5u);
  EXPECT_EQ(f[0x0A].attemptsHeard, 1u);
  EXPECT_EQ(run.audit->deliveredMaxRetransmit(), 1u);
  // Outages cost no time: MAX_RT comes within the frame, nothing merges.
  expectTicksMergeAsTheFirmwareCounts(run, kTick);
  EXPECT_TRUE(isPeriods(f.back().lineStart - f.front().lineStart, (f.size() - 1) * 5, kTick));
}

// ---- Loss --------------------------------------------------------------

// 30 % of packets and ACKs lost for 10 virtual minutes. What the console says
// of each frame follows from what the loss model let through: OK when an ACK
// got back, MAX RETRANSMIT after 11 attempts without one; delivered once
// when any attempt got through.
using Loss = OnFrontEnd;
TEST_P(Loss, ThirtyPercentForTenMinutesTheCountsFollowTheAir) {
  vboard::BoardOptions options;
  options.loss = 0.3;
  options.seed = 7;
  const ScenarioRun run(options, vboard::seconds(600), GetParam());
  expectSoundLink(run);

  EXPECT_EQ(run.audit->frameCount(), 1199u);
  std::uint64_t ok = 0, maxRt = 0, delivered = 0;
  for (const auto& f : run.frames()) {
    SCOPED_TRACE("frame " + std::to_string(f.counter));
    if (f.acksHeard == 1) {
      ++ok;
      EXPECT_EQ(f.outcome, kOk);
    } else {
      ++maxRt;
      EXPECT_EQ(f.acksHeard, 0u);
      EXPECT_EQ(f.attempts, 11u);
      EXPECT_EQ(f.outcome, kMaxRt);
    }
    EXPECT_EQ(f.deliveries, f.attemptsHeard > 0 ? 1u : 0u);
    delivered += f.deliveries;
  }
  EXPECT_EQ(run.audit->ok(), ok);
  EXPECT_EQ(run.audit->maxRetransmit(), maxRt);
  EXPECT_EQ(run.sim->board().receiver().deliveredCount(), delivered);
  std::printf("30 %% loss, 10 min: %llu OK, %llu MAX RETRANSMIT (%llu of them delivered)\n",
              static_cast<unsigned long long>(ok), static_cast<unsigned long long>(maxRt),
              static_cast<unsigned long long>(run.audit->deliveredMaxRetransmit()));
}

// ---- The receiving node set up differently -----------------------------

struct ReceiverMismatch {
  const char* name;
  void (*apply)(vboard::radio::ReceiverConfig&);
};

void PrintTo(const ReceiverMismatch& m, std::ostream* os) { *os << m.name; }

class ReceiverMismatchTest
    : public ::testing::TestWithParam<std::tuple<ReceiverMismatch, FrontEndKind>> {};

// Wrong channel: it never hears the packets. Wrong static width: it takes
// the wrong number of bytes as payload, so the CRC fails. 2-byte CRC: the
// 1-byte CRC on air never checks. In each case no ACK: 11 attempts, MAX
// RETRANSMIT, nothing delivered.
TEST_P(ReceiverMismatchTest, NoAckMaxRetransmitNothingDelivered) {
  vboard::BoardOptions options;
  std::get<0>(GetParam()).apply(options.receiverConfig);
  const ScenarioRun run(options, seconds(3), std::get<1>(GetParam()));
  expectSoundLink(run);

  EXPECT_EQ(outcomes(run), repeat(kMaxRt, 5));
  for (const auto& f : run.frames()) {
    EXPECT_EQ(f.attempts, 11u);
    EXPECT_EQ(f.attemptsHeard, 11u);  // on air, not lost: refused by the receiver
    EXPECT_EQ(f.acksHeard, 0u);
  }
  EXPECT_EQ(run.sim->board().receiver().deliveredCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, ReceiverMismatchTest,
    ::testing::Combine(
        ::testing::Values(
            ReceiverMismatch{"Channel61", [](vboard::radio::ReceiverConfig& c) { c.channel = 61; }},
            ReceiverMismatch{
                "Width21", [](vboard::radio::ReceiverConfig& c) { c.pipes[1].payloadWidth = 21; }},
            ReceiverMismatch{
                "Width19", [](vboard::radio::ReceiverConfig& c) { c.pipes[1].payloadWidth = 19; }},
            ReceiverMismatch{"Crc2", [](vboard::radio::ReceiverConfig& c) { c.crcBytes = 2; }}),
        ::testing::ValuesIn(kBoth)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + frontEndName(std::get<1>(info.param));
    });

// ---- A broken MISO line -------------------------------------------------

struct MisoFault {
  const char* name;
  bool floatsHigh;
  bool random;
  std::vector<std::string> outcomes;  // the first frames
};

void PrintTo(const MisoFault& m, std::ostream* os) { *os << m.name; }

class MisoFaultTest : public ::testing::TestWithParam<std::tuple<MisoFault, FrontEndKind>> {};

// Stuck low: STATUS 00, never a flag: each frame polls its whole budget
// (about 4.4 s native, 4.8 s emulated) and ends TIMEOUT; the ticks meanwhile
// merge and the next frame comes 4.7 s (5.1 s) after, not 0.5 s. Stuck high: STATUS FF carries
// MAX_RT at the first poll. Random answers: the outcome is whatever flags the byte carries (an OK
// here is the firmware believing noise; nothing is on air), and never later than the budget allows.
TEST_P(MisoFaultTest, NeverHangsBeyondThePollBudget) {
  vboard::BoardOptions options;
  options.chip = false;
  const MisoFault& fault = std::get<0>(GetParam());
  options.misoFloatsHigh = fault.floatsHigh;
  options.misoRandom = fault.random;
  options.seed = 3;
  const ScenarioRun run(options, seconds(12), std::get<1>(GetParam()), FirmwareBuild::Flashed,
                        /*okMeansDelivered=*/false);

  EXPECT_EQ(run.audit->otherLines(),
            std::vector<std::string>{"The transceiver nRF24L01 is not responding."});
  const auto got = outcomes(run);
  ASSERT_GE(got.size(), fault.outcomes.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + fault.outcomes.size()),
            fault.outcomes);
  for (const auto& f : run.frames()) {
    if (f.lineEnd != 0) {
      EXPECT_LT(f.lineEnd - f.lineStart, pollBudgetLimit(std::get<1>(GetParam())));
    }
  }
  expectTicksMergeAsTheFirmwareCounts(run, kTick);
  EXPECT_EQ(run.audit->deliveries(), 0u);
  for (const auto& p : run.audit->problems()) ADD_FAILURE() << p;
}

INSTANTIATE_TEST_SUITE_P(
    Miso, MisoFaultTest,
    ::testing::Combine(
        ::testing::Values(
            MisoFault{"StuckLow", false, false, repeat("TIMEOUT", 2)},
            MisoFault{"StuckHigh", true, false, repeat("[FF] MAX RETRANSMIT", 23)},
            MisoFault{
                "Random", false, true, {"[A8] OK", "[9A] MAX RETRANSMIT", "[37] MAX RETRANSMIT"}}),
        ::testing::ValuesIn(kBoth)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + frontEndName(std::get<1>(info.param));
    });

// ---- A tick shorter than a frame's work --------------------------------

// A test build of the firmware ticks every 2 ms. A frame's work (its console
// line, about 7.5 ms at 115200 baud, and the radio) covers three ticks: they
// merge into one handler run right after it, and with four more runs on the
// grid the next frame comes 7 periods (14 ms) later, not 5 (10 ms).
using ShortTick = OnFrontEnd;
TEST_P(ShortTick, TicksMergeAndTheCounterCountsHandlerRuns) {
  const ScenarioRun run({}, seconds(1), GetParam(), FirmwareBuild::ShortTick);
  expectSoundLink(run);

  const auto& f = run.frames();
  ASSERT_GE(f.size(), 60u);
  EXPECT_EQ(outcomes(run), repeat(kOk, f.size()));
  for (std::size_t k = 0; k + 1 < f.size(); ++k) {
    EXPECT_TRUE(isPeriods(f[k + 1].lineStart - f[k].lineStart, 7, milliseconds(2)));
  }
  expectTicksMergeAsTheFirmwareCounts(run, milliseconds(2));
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, Unplugged, ::testing::ValuesIn(kBoth), frontEndTestName);
INSTANTIATE_TEST_SUITE_P(FrontEnds, Outages, ::testing::ValuesIn(kBoth), frontEndTestName);
INSTANTIATE_TEST_SUITE_P(FrontEnds, Loss, ::testing::ValuesIn(kBoth), frontEndTestName);
INSTANTIATE_TEST_SUITE_P(FrontEnds, ShortTick, ::testing::ValuesIn(kBoth), frontEndTestName);

}  // namespace
}  // namespace scenarios
