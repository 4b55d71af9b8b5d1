// The radio's charge per frame, computed by hand from the datasheet's current
// table and the frame's timeline as the datasheet's timing rules draw it from
// what the wires and the air show (the CONFIG writes, CE, the packets), and
// compared with what the board's power model integrated while the firmware
// ran.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vboard/energy/board_power.h"
#include "vboard/energy/frame_ledger.h"
#include "vboard/world/simulation.h"

namespace {

using vboard::AirPacket;
using vboard::microseconds;
using vboard::milliseconds;
using vboard::Picoseconds;
using vboard::energy::BoardPower;
using vboard::energy::FrameLedger;
using vboard::energy::FrameRecord;
using vboard::energy::Outcome;

// nRF24L01+ Table 4 (VDD 3 V), in amperes.
constexpr long double kPowerDown = 900e-9L, kStartUp = 400e-6L, kStandbyI = 26e-6L,
                      kStandbyII = 320e-6L, kTxSettling = 8.0e-3L, kTxMinus6dBm = 9.0e-3L,
                      kRxSettling = 8.9e-3L, kRx250k = 12.6e-3L;
// Table 16 and the ESB rules.
constexpr Picoseconds kTpd2stby = microseconds(1500), kTstby2a = microseconds(130),
                      kAckListen = microseconds(250);
// The firmware's link: 20-byte payload, 5-byte address, 1-byte CRC, 250 kbit/s, ARD 1000 us.
constexpr Picoseconds kArd = microseconds(1000);
constexpr Picoseconds airTime(unsigned payloadBytes) {
  // Preamble, address, 9-bit packet control field, payload, CRC: 4 us a bit.
  return microseconds(4 * (8 * (1 + 5 + payloadBytes + 1) + 9));
}
static_assert(airTime(20) == microseconds(900) && airTime(0) == microseconds(260));

struct Segment {
  const char* mode;
  Picoseconds from, to;
  long double amps;
};

long double coulombsIn(const std::vector<Segment>& timeline, Picoseconds a, Picoseconds b) {
  long double q = 0;
  for (const auto& s : timeline) {
    const Picoseconds from = std::max(s.from, a), to = std::min(s.to, b);
    if (to > from) q += s.amps * vboard::toSeconds(to - from);
  }
  return q;
}

// What the wires and the air show of the transmitter during a run.
struct Observed {
  std::vector<Picoseconds> powerUps, powerDowns;  // CSN rise ending a CONFIG write
  std::vector<Picoseconds> ceRises, ceFalls;
  std::vector<AirPacket> packets, acks;
};

// A run of the firmware with the power model and the frame ledger attached
// from reset, and what it showed.
struct MeteredRun {
  explicit MeteredRun(const vboard::BoardOptions& options = {}) : sim(options) {
    auto& board = sim.board();
    watching = board.trace().subscribe([this](const vboard::TraceEvent& e) {
      if (auto* spi = std::get_if<vboard::SpiTransaction>(&e.data)) {
        if (e.source == "spi" && spi->mosi.size() == 2 && spi->mosi[0] == 0x20) {
          ((spi->mosi[1] & 0x02) ? seen.powerUps : seen.powerDowns).push_back(e.t);
        }
      } else if (auto* p = std::get_if<AirPacket>(&e.data)) {
        (p->ack ? seen.acks : seen.packets).push_back(*p);
      }
    });
    ceEdges = board.ce().onChange(
        [this](bool level, Picoseconds t) { (level ? seen.ceRises : seen.ceFalls).push_back(t); });
  }
  vboard::Simulation sim;
  BoardPower power{sim.board(), vboard::energy::CurrentTable{}};
  FrameLedger ledger{sim.board().trace(), power.meter(), sim.board().name()};
  Observed seen;
  vboard::Subscription watching, ceEdges;
};

template <typename T>
Picoseconds firstAfter(const std::vector<T>& times, Picoseconds t) {
  for (const auto& x : times) {
    if (x > t) return x;
  }
  ADD_FAILURE() << "nothing after " << vboard::toSeconds(t) << " s";
  return t;
}

template <typename T>
Picoseconds lastBefore(const std::vector<T>& times, Picoseconds t) {
  Picoseconds last = 0;
  for (const auto& x : times) {
    if (x < t) last = x;
  }
  return last;
}

// The transmitter's timeline for a frame that finds it powered down, through
// the next frame's start-up, by the datasheet's rules. Checks the packets on
// air against the rules on the way.
std::vector<Segment> handTimeline(const Observed& seen, const FrameRecord& frame) {
  std::vector<Segment> s;
  const Picoseconds pu = firstAfter(seen.powerUps, frame.start - milliseconds(1));
  EXPECT_GT(lastBefore(seen.powerDowns, pu), lastBefore(seen.powerUps, pu)) << "powered down";
  const Picoseconds ceRise = firstAfter(seen.ceRises, pu);
  const Picoseconds ceFall = firstAfter(seen.ceFalls, ceRise);
  const Picoseconds pd = firstAfter(seen.powerDowns, ceFall);
  const Picoseconds nextPu = firstAfter(seen.powerUps, pd);
  s.push_back({"power-down", 0, pu, kPowerDown});
  s.push_back({"start-up", pu, pu + kTpd2stby, kStartUp});
  Picoseconds settle = std::max(ceRise, pu + kTpd2stby);  // CE acts once in standby-I
  s.push_back({"standby-I", pu + kTpd2stby, settle, kStandbyI});
  std::vector<AirPacket> packets;
  for (const auto& p : seen.packets) {
    if (p.from == "tx" && p.start > pu && p.start < ceFall) packets.push_back(p);
  }
  Picoseconds standbyIIFrom = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Picoseconds start = settle + kTstby2a, end = start + airTime(20);
    EXPECT_EQ(packets[i].start, start) << "attempt " << i + 1;
    EXPECT_EQ(packets[i].end, end) << "attempt " << i + 1;
    s.push_back({"TX settling", settle, start, kTxSettling});
    s.push_back({"TX", start, end, kTxMinus6dBm});
    s.push_back({"RX settling", end, end + kTstby2a, kRxSettling});
    std::optional<AirPacket> ack;
    for (const auto& a : seen.acks) {
      if (!a.lost && a.start >= end && a.start < end + kArd) ack = a;
    }
    if (ack) {
      // The receiver turns round in 130 us; the PTX stays in RX to the ACK's end.
      EXPECT_EQ(ack->start, end + kTstby2a);
      EXPECT_EQ(ack->end, end + kTstby2a + airTime(0));
      s.push_back({"RX", end + kTstby2a, ack->end, kRx250k});
      standbyIIFrom = ack->end;
      break;
    }
    s.push_back({"RX", end + kTstby2a, end + kTstby2a + kAckListen, kRx250k});
    s.push_back({"standby-I", end + kTstby2a + kAckListen, end + kArd, kStandbyI});
    settle = end + kArd;  // the retransmission, or MAX_RT
    standbyIIFrom = settle;
  }
  s.push_back({"standby-II", standbyIIFrom, ceFall, kStandbyII});  // CE high, nothing to send
  s.push_back({"standby-I", ceFall, pd, kStandbyI});
  s.push_back({"power-down", pd, nextPu, kPowerDown});
  s.push_back({"start-up", nextPu, nextPu + kTpd2stby, kStartUp});
  return s;
}

TEST(RadioCharge, AnAcknowledgedFrameCostsWhatTheDatasheetsTimelineGives) {
  MeteredRun run;
  ASSERT_EQ(run.sim.runUntil(milliseconds(1550)),
            vboard::native::NativeFrontEnd::Stop::TimeReached);
  // The second frame: the first finds the radio still in standby-I from the boot.
  ASSERT_GE(run.ledger.frames().size(), 2u);
  const FrameRecord& frame = run.ledger.frames()[1];
  ASSERT_EQ(frame.outcome, Outcome::Ok);
  ASSERT_TRUE(frame.complete);
  EXPECT_EQ(frame.attempts, 1u);

  const auto timeline = handTimeline(run.seen, frame);
  const long double hand = coulombsIn(timeline, frame.start, frame.end);

  const long double model = vboard::energy::toCoulombs(frame.charge[BoardPower::kRadio]);
  EXPECT_NEAR(model, hand, hand * 0.01L)
      << "hand " << hand * 1e6L << " uC, model " << model * 1e6L << " uC";
  // The part the packet itself costs dominates: settling, 900 us on air, the ACK wait.
  const long double packet =
      130e-6L * kTxSettling + 900e-6L * kTxMinus6dBm + 130e-6L * kRxSettling + 260e-6L * kRx250k;
  EXPECT_GT(hand, packet);
  EXPECT_LT(hand, packet * 1.5L);
}

TEST(RadioCharge, AMaxRetransmitFrameCostsElevenTransmissionsAndTheirAckWaits) {
  vboard::BoardOptions options;
  options.receiver = false;
  MeteredRun run(options);
  ASSERT_EQ(run.sim.runUntil(milliseconds(1550)),
            vboard::native::NativeFrontEnd::Stop::TimeReached);
  // The second frame: the first finds the radio still in standby-I from the boot.
  ASSERT_GE(run.ledger.frames().size(), 2u);
  const FrameRecord& frame = run.ledger.frames()[1];
  ASSERT_EQ(frame.outcome, Outcome::MaxRetransmit);
  EXPECT_EQ(frame.attempts, 11u);  // the first and ARC = 10 retransmissions

  const auto timeline = handTimeline(run.seen, frame);
  long double hand = coulombsIn(timeline, frame.start, frame.end);
  const long double model = vboard::energy::toCoulombs(frame.charge[BoardPower::kRadio]);
  EXPECT_NEAR(model, hand, hand * 0.01L);

  // Each attempt: TX settling and the packet; each ACK wait: RX settling,
  // 250 us of RX, standby-I to the end of ARD.
  const long double attempt = 130e-6L * kTxSettling + 900e-6L * kTxMinus6dBm;
  const long double ackWait = 130e-6L * kRxSettling + 250e-6L * kRx250k + 620e-6L * kStandbyI;
  EXPECT_NEAR(model, 11 * (attempt + ackWait), model * 0.02L);
  // Every frame so far retransmitted 10 times; each costs the same.
  const unsigned n = run.ledger.retransmissions();
  ASSERT_TRUE(n >= 20 && n % 10 == 0) << n;
  const long double each =
      vboard::energy::toCoulombs(run.ledger.retransmissionCharge()[BoardPower::kRadio]) / n;
  EXPECT_NEAR(each, attempt + ackWait, (attempt + ackWait) * 1e-6L);
}

}  // namespace
