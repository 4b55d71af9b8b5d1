// Enhanced ShockBurst between the chip as PTX and the default receiving node:
// timing on the air, acknowledgement, retransmission, MAX_RT, loss and the
// timing rules of the chip's pins.
#include <gtest/gtest.h>

#include <memory>

#include "spi_master.h"
#include "vboard/board/receiver_settings.h"
#include "vboard/radio/receiver_node.h"

namespace vboard::radio::testing {
namespace {

constexpr Picoseconds us(std::uint64_t n) { return microseconds(n); }

struct Link : Bench {
  ReceiverNode node{clock, trace, air, firmwareReceiverConfig()};
  std::vector<std::pair<Picoseconds, bool>> irqEdges;
  Subscription irqListener;

  Link() {
    irqListener =
        irq.onChange([this](bool level, Picoseconds t) { irqEdges.emplace_back(t, level); });
  }
  // Transmitter configured and started, receiver listening.
  void ready(unsigned retries = 3) {
    configureTransmitter(retries);
    runTo(std::max(clock.now(), node.listeningFrom()) + us(10));
  }
  // Loads `payload`, raises CE and returns the time of the rise.
  Picoseconds send(const std::vector<std::uint8_t>& payload) {
    spi.command(cmd::W_TX_PAYLOAD, payload);
    const Picoseconds rise = clock.now();
    setCe(true);
    return rise;
  }
};

TEST(Link, OnePayloadIsAcknowledgedAfterOneAttemptAndTheTimesAddUp) {
  Link l;
  l.ready();
  const Picoseconds rise = l.send(frame20());
  l.run(milliseconds(5));

  const auto data = l.packets("tx");
  const auto acks = l.packets("rx");
  ASSERT_EQ(data.size(), 1u);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(data[0].start - rise, us(130));         // TX settling
  EXPECT_EQ(data[0].end - data[0].start, us(900));  // 225 bits at 250 kbit/s
  EXPECT_EQ(data[0].address, (std::vector<std::uint8_t>{0xC2, 0xC2, 0xC2, 0xC2, 0xC2}));
  EXPECT_EQ(data[0].payload, frame20());
  EXPECT_EQ(data[0].pid, 1u);
  EXPECT_EQ(data[0].crcBytes, 1u);
  EXPECT_TRUE(acks[0].ack);
  EXPECT_TRUE(acks[0].payload.empty());
  EXPECT_EQ(acks[0].start - data[0].end, us(130));  // turnaround
  EXPECT_EQ(acks[0].end - acks[0].start, us(260));  // 65 bits

  // TX_DS, and the IRQ line falls, TIRQ after the ACK has been received
  // (21.4 us at 250 kbit/s).
  ASSERT_FALSE(l.irqEdges.empty());
  EXPECT_EQ(l.irqEdges[0], std::make_pair(acks[0].end + nanoseconds(21400), false));
  EXPECT_EQ(l.spi.status(), 0x2E);
  EXPECT_EQ(l.spi.readReg(reg::OBSERVE_TX), 0x00);
  EXPECT_EQ(l.chip.txFifoCount(), 0u);

  ASSERT_EQ(l.node.delivered().size(), 1u);
  EXPECT_EQ(l.node.delivered()[0].pipe, 1u);
  EXPECT_EQ(l.node.delivered()[0].payload, frame20());
  EXPECT_EQ(l.delivered().size(), 1u);  // the same, in the trace
  EXPECT_EQ(l.node.chip().rxFifoCount(), 0u);
  EXPECT_FALSE(l.trace.faulted()) << l.trace.firstFault();
}

TEST(Link, WithTheNodeOffEveryRetryIsSentThenMaxRtBlocksFurtherSending) {
  Link l;
  l.node.setEnabled(false);
  l.ready(3);
  l.send(frame20());
  l.run(milliseconds(20));

  const auto data = l.packets("tx");
  ASSERT_EQ(data.size(), 4u);  // ARC + 1 attempts
  for (std::size_t i = 1; i < data.size(); ++i) {
    // ARD (1000 us) from the end of a packet, then the TX settling.
    EXPECT_EQ(data[i].start - data[i - 1].end, us(1000) + us(130)) << "attempt " << i;
    EXPECT_EQ(data[i].pid, data[0].pid);
  }
  ASSERT_EQ(l.irqEdges.size(), 1u);
  EXPECT_EQ(l.irqEdges[0].first, data.back().end + us(1000));
  EXPECT_EQ(l.spi.status(), 0x1E);
  EXPECT_EQ(l.spi.readReg(reg::OBSERVE_TX), 0x13);  // PLOS_CNT 1, ARC_CNT 3
  EXPECT_EQ(l.chip.txFifoCount(), 1u);
  EXPECT_TRUE(l.packets("rx").empty());

  // A new CE pulse while MAX_RT is set sends nothing.
  l.setCe(false);
  l.run(us(100));
  l.setCe(true);
  l.run(milliseconds(10));
  EXPECT_EQ(l.packets("tx").size(), 4u);

  // Cleared, the same packet goes again, with a fresh retransmission count.
  l.setCe(false);
  l.spi.writeReg(reg::STATUS, {0x10});
  EXPECT_TRUE(l.irqEdges.back().second);
  l.node.setEnabled(true);
  l.run(us(200));
  l.setCe(true);
  l.run(milliseconds(5));
  const auto after = l.packets("tx");
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after.back().pid, data[0].pid);
  EXPECT_EQ(l.spi.status(), 0x2E);
  EXPECT_EQ(l.spi.readReg(reg::OBSERVE_TX), 0x10);

  l.spi.writeReg(reg::RF_CH, {60});  // resets PLOS_CNT
  EXPECT_EQ(l.spi.readReg(reg::OBSERVE_TX), 0x00);
}

TEST(Link, ALostAckLeadsToARetransmissionDeliveredOnlyOnce) {
  Link l;
  l.ready();
  const Picoseconds rise = l.clock.now() + us(100);  // after the payload upload below
  // The first ACK would fly from rise + 130 + 900 + 130 us, for 260 us.
  const Picoseconds ack1 = rise + us(1160);
  l.spi.command(cmd::W_TX_PAYLOAD, frame20());
  l.runTo(rise);
  l.air.addOutage(ack1, ack1 + us(260));
  l.setCe(true);
  l.run(milliseconds(6));

  const auto data = l.packets("tx");
  const auto acks = l.packets("rx");
  ASSERT_EQ(data.size(), 2u);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].start, ack1);
  EXPECT_TRUE(acks[0].lost);
  EXPECT_FALSE(acks[1].lost);
  EXPECT_EQ(l.node.delivered().size(), 1u);
  EXPECT_TRUE(l.noted(Severity::Info, "copy of the last one"));
  EXPECT_EQ(l.spi.status(), 0x2E);
  EXPECT_EQ(l.spi.readReg(reg::OBSERVE_TX), 0x01);  // one retransmission
}

TEST(Link, CeHeldHighSendsEveryQueuedPayloadWithNewPacketIds) {
  Link l;
  l.ready();
  for (std::uint8_t i = 0; i < 3; ++i) l.spi.command(cmd::W_TX_PAYLOAD, frame20(i));
  l.setCe(true);
  l.run(milliseconds(10));
  const auto data = l.packets("tx");
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].pid, 1u);
  EXPECT_EQ(data[1].pid, 2u);
  EXPECT_EQ(data[2].pid, 3u);
  ASSERT_EQ(l.node.delivered().size(), 3u);
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(l.node.delivered()[i].payload, frame20(i));
  EXPECT_EQ(l.chip.state(), Nrf24l01::State::StandbyII);
}

TEST(Link, ALongRunCountsEveryPayloadButKeepsOnlyTheRecentOnes) {
  Link l;
  l.ready();
  l.setCe(true);
  const std::size_t total = ReceiverNode::kKeptDeliveries + 44;
  for (std::size_t i = 0; i < total; ++i) {
    l.spi.command(cmd::W_TX_PAYLOAD, frame20(static_cast<std::uint8_t>(i)));
    l.run(milliseconds(3));
  }
  EXPECT_EQ(l.node.deliveredCount(), total);
  ASSERT_EQ(l.node.delivered().size(), ReceiverNode::kKeptDeliveries);
  EXPECT_EQ(l.node.delivered().front().payload, frame20(44));  // the oldest kept
  EXPECT_EQ(l.node.delivered().back().payload, frame20(static_cast<std::uint8_t>(total - 1)));
}

TEST(Link, CePulseShorterThan10usSendsNothingALongerOneSendsOnePacket) {
  Link l;
  l.ready();
  l.spi.command(cmd::W_TX_PAYLOAD, frame20(1));
  l.spi.command(cmd::W_TX_PAYLOAD, frame20(2));
  l.setCe(true);
  l.run(us(5));
  l.setCe(false);
  l.run(milliseconds(3));
  EXPECT_TRUE(l.packets("tx").empty());
  EXPECT_TRUE(l.noted(Severity::Warning, "CE high for only 5.000 us"));

  l.setCe(true);
  l.run(us(15));
  l.setCe(false);
  l.run(milliseconds(5));
  EXPECT_EQ(l.packets("tx").size(), 1u);
  EXPECT_EQ(l.chip.txFifoCount(), 1u);
  EXPECT_EQ(l.chip.state(), Nrf24l01::State::StandbyI);
}

TEST(Link, CeHighDuringStartUpIsWarnedAndTakesEffectInStandby) {
  Link l;
  l.spi.writeReg(reg::CONFIG, {0x0A});
  const Picoseconds powerUp = l.clock.now();  // the write lands as CSN rises
  l.spi.command(cmd::W_TX_PAYLOAD, frame20());
  l.run(us(500));
  l.setCe(true);
  l.run(milliseconds(5));
  EXPECT_TRUE(l.noted(Severity::Warning, "Tpd2stby"));
  // CE is a level: once start-up is over, TX settling follows and the packet
  // goes (then its retransmissions: nobody acknowledges at reset addresses).
  const auto data = l.packets("tx");
  ASSERT_FALSE(data.empty());
  EXPECT_GE(data[0].start, powerUp + us(1500) + us(130));
  EXPECT_LE(data[0].start, powerUp + us(1500) + us(130) + us(30));
  EXPECT_FALSE(l.trace.faulted());
}

TEST(Link, NoAckPacketsSetTxDsTirqAfterTheirEndAndAreNotAcknowledged) {
  Link l;
  l.ready();
  l.spi.writeReg(reg::FEATURE, {0x01});
  l.spi.command(cmd::W_TX_PAYLOAD_NOACK, frame20());
  l.setCe(true);
  l.run(milliseconds(5));
  const auto data = l.packets("tx");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_TRUE(data[0].noAck);
  EXPECT_TRUE(l.packets("rx").empty());
  ASSERT_FALSE(l.irqEdges.empty());
  EXPECT_EQ(l.irqEdges[0].first, data[0].end + nanoseconds(21400));
  EXPECT_EQ(l.spi.status(), 0x2E);
  EXPECT_EQ(l.node.delivered().size(), 1u);
}

// TIRQ by data rate: the datasheet's 8.2 us at 1 Mbit/s and 6.0 us at 2
// Mbit/s; 250 kbit/s follows the same fixed part plus 4.4 bit periods.
// STATUS shows TX_DS only once the IRQ falls.
TEST(Link, TxDsFollowsThePacketByTirqAtEachDataRate) {
  struct Case {
    std::uint8_t rfSetup;
    Picoseconds tirq;
  };
  for (const Case c : {Case{0x06, nanoseconds(8200)}, Case{0x0E, nanoseconds(6000)},
                       Case{0x26, nanoseconds(21400)}}) {
    SCOPED_TRACE(static_cast<int>(c.rfSetup));
    Link l;
    l.ready();
    l.spi.writeReg(reg::RF_SETUP, {c.rfSetup});
    l.spi.writeReg(reg::FEATURE, {0x01});
    l.spi.command(cmd::W_TX_PAYLOAD_NOACK, frame20());
    l.setCe(true);
    l.run(us(15));
    l.setCe(false);
    l.run(us(200));
    const auto data = l.packets("tx");
    ASSERT_EQ(data.size(), 1u);
    l.runTo(data[0].end + c.tirq - 1);
    EXPECT_TRUE(l.irqEdges.empty());
    EXPECT_EQ(l.chip.reg(reg::STATUS) & 0x20, 0);
    l.runTo(data[0].end + c.tirq);
    ASSERT_EQ(l.irqEdges.size(), 1u);
    EXPECT_EQ(l.irqEdges[0], std::make_pair(data[0].end + c.tirq, false));
    EXPECT_EQ(l.chip.reg(reg::STATUS) & 0x20, 0x20);
  }
}

// Plain ShockBurst (EN_AA = 0x00, ARC = 0): no packet control field, the
// CRC as EN_CRC says. A node set up the same way takes it; an Enhanced
// ShockBurst node cannot.
TEST(Link, PlainShockBurstLeavesOutThePacketControlField) {
  struct Case {
    const char* what;
    std::uint8_t config;  // PWR_UP and the CRC bits
    unsigned crcBytes;
    Picoseconds airtime;
  };
  for (const Case c : {Case{"1-byte CRC", 0x0A, 1, us(216)}, Case{"2-byte CRC", 0x0E, 2, us(224)},
                       Case{"no CRC", 0x02, 0, us(208)}}) {
    SCOPED_TRACE(c.what);
    Bench b;
    ReceiverConfig plain = firmwareReceiverConfig();
    plain.rateKbps = 1000;
    plain.crcBytes = c.crcBytes;
    plain.plainShockBurst = true;
    ReceiverNode node{b.clock, b.trace, b.air, plain};
    ReceiverConfig enhanced = firmwareReceiverConfig();
    enhanced.rateKbps = 1000;
    enhanced.crcBytes = c.crcBytes == 0 ? 1 : c.crcBytes;
    ReceiverNode other{b.clock, b.trace, b.air, enhanced};
    b.spi.writeReg(reg::RF_CH, {60});
    b.spi.writeReg(reg::RF_SETUP, {0x06});  // 1 Mbit/s
    b.spi.writeReg(reg::EN_AA, {0x00});
    b.spi.writeReg(reg::SETUP_RETR, {0x00});
    b.spi.writeReg(reg::TX_ADDR, {0xC2, 0xC2, 0xC2, 0xC2, 0xC2});
    b.spi.writeReg(reg::CONFIG, {c.config});
    b.runTo(std::max(node.listeningFrom(), b.clock.now() + kStartUpTime) + us(10));
    b.spi.command(cmd::W_TX_PAYLOAD, frame20());
    b.setCe(true);
    b.run(us(20));
    b.setCe(false);
    b.run(milliseconds(2));

    const auto data = b.packets("tx");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].end - data[0].start, c.airtime);
    EXPECT_EQ(data[0].crcBytes, c.crcBytes);
    ASSERT_EQ(node.delivered().size(), 1u);
    EXPECT_EQ(node.delivered().back().payload, frame20());
    EXPECT_TRUE(other.delivered().empty());
    EXPECT_TRUE(b.packets("rx").empty());  // nobody acknowledges
    EXPECT_EQ(b.spi.status(), 0x2E);       // TX_DS, no retransmission
    EXPECT_EQ(b.spi.readReg(reg::OBSERVE_TX), 0x00);
  }
}

TEST(Link, TheNodeDoesNotAckWhenConfiguredOtherwise) {
  struct Case {
    const char* what;
    ReceiverConfig config = firmwareReceiverConfig();
  };
  std::vector<Case> cases(5);
  cases[0] = {"channel 61", firmwareReceiverConfig()};
  cases[0].config.channel = 61;
  cases[1] = {"32-byte width", firmwareReceiverConfig()};
  cases[1].config.pipes[1].payloadWidth = 32;
  cases[2] = {"2-byte CRC", firmwareReceiverConfig()};
  cases[2].config.crcBytes = 2;
  cases[3] = {"1 Mbit/s", firmwareReceiverConfig()};
  cases[3].config.rateKbps = 1000;
  cases[4] = {"other address", firmwareReceiverConfig()};
  cases[4].config.pipe1Address = {0xC2, 0xC2, 0xC2, 0xC2, 0xC3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    ReceiverNode node{b.clock, b.trace, b.air, c.config};
    b.configureTransmitter(1);
    b.runTo(node.listeningFrom() + us(10));
    b.spi.command(cmd::W_TX_PAYLOAD, frame20());
    b.setCe(true);
    b.run(milliseconds(10));
    EXPECT_EQ(b.packets("tx").size(), 2u);
    EXPECT_TRUE(b.packets("rx").empty());
    EXPECT_TRUE(node.delivered().empty());
    EXPECT_EQ(b.spi.status(), 0x1E);
  }
}

TEST(Link, IrqFollowsUnmaskedFlags) {
  struct Case {
    std::uint8_t masks;  // CONFIG bits 6..4
    bool nodeOn;
    bool falls;
  };
  const Case cases[] = {
      {0x00, true, true},  {0x20, true, false},  {0x10, true, true},
      {0x00, false, true}, {0x10, false, false}, {0x20, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "masks 0x" << std::hex << int(c.masks) << " node " << c.nodeOn);
    Link l;
    l.node.setEnabled(c.nodeOn);
    l.ready(1);
    l.spi.writeReg(reg::CONFIG, {static_cast<std::uint8_t>(0x0A | c.masks)});
    l.send(frame20());
    l.run(milliseconds(6));
    l.setCe(false);
    EXPECT_EQ(l.spi.status() & 0x30, c.nodeOn ? 0x20 : 0x10);
    EXPECT_EQ(l.irq.level(), !c.falls);
    l.spi.writeReg(reg::STATUS, {0x70});
    EXPECT_TRUE(l.irq.level());
    EXPECT_EQ(l.irqEdges.size(), c.falls ? 2u : 0u);
  }
}

TEST(Link, ConfigurationWritesInTxOrRxModeAreAppliedAndWarned) {
  Link l;
  l.ready();
  l.send(frame20());
  l.run(us(400));  // on the air
  ASSERT_EQ(l.chip.state(), Nrf24l01::State::Transmitting);
  l.spi.writeReg(reg::RF_SETUP, {0x26});
  EXPECT_EQ(l.spi.readReg(reg::RF_SETUP), 0x26);
  EXPECT_TRUE(l.noted(Severity::Warning, "W_REGISTER RF_SETUP in TX mode"));

  // The same chip as a listening PRX: configuration warned, flag clearing not.
  Bench b;
  b.spi.writeReg(reg::CONFIG, {0x0B});
  b.run(kStartUpTime);
  b.setCe(true);
  b.run(us(200));
  ASSERT_EQ(b.chip.state(), Nrf24l01::State::Listening);
  b.spi.writeReg(reg::STATUS, {0x70});
  EXPECT_TRUE(b.notes(Severity::Warning).empty());
  b.spi.writeReg(reg::RF_CH, {0x10});
  EXPECT_EQ(b.spi.readReg(reg::RF_CH), 0x10);
  EXPECT_TRUE(b.noted(Severity::Warning, "W_REGISTER RF_CH in RX mode"));
  EXPECT_FALSE(b.trace.faulted());
}

TEST(Link, CsnSoonerThan4usAfterCeRiseIsAWarningNotAFault) {
  for (const Picoseconds gap : {us(1), us(4)}) {
    SCOPED_TRACE(toMicroseconds(gap));
    Link l;
    l.ready();
    l.send(frame20());
    l.run(gap);
    l.spi.status();
    EXPECT_EQ(l.noted(Severity::Warning, "Tpece2csn"), gap < us(4));
    l.run(milliseconds(3));
    EXPECT_FALSE(l.trace.faulted());
    EXPECT_EQ(l.node.delivered().size(), 1u);
  }
}

TEST(Link, TheNodeListensFromTheAnnouncedTime) {
  for (unsigned width : {3u, 5u}) {
    VirtualClock clock;
    Trace trace;
    Air air{clock, trace};
    ReceiverConfig config = firmwareReceiverConfig();
    config.addressWidth = width;
    config.pipe0Address.resize(width, 0xE7);
    config.pipe1Address.resize(width, 0xC2);
    ReceiverNode node{clock, trace, air, config};
    clock.advanceTo(node.listeningFrom() - 1);
    EXPECT_EQ(node.chip().state(), Nrf24l01::State::RxSettling);
    clock.advanceTo(node.listeningFrom());
    EXPECT_EQ(node.chip().state(), Nrf24l01::State::Listening);
    EXPECT_EQ(node.chip().reg(reg::CONFIG), 0x0B);
    EXPECT_EQ(node.chip().reg(reg::RF_CH), 60);
    EXPECT_EQ(node.chip().reg(reg::RF_SETUP), 0x26);
    EXPECT_EQ(node.chip().reg(reg::RX_PW_P1), 20);
    EXPECT_EQ(node.chip().addressBytes(reg::RX_ADDR_P1), config.pipe1Address);
    EXPECT_TRUE(trace.select(Severity::Warning).empty());
  }
}

// A second node joins the air in the middle of a run and goes again when it
// has the most under way: its clock events, the SPI transfer to its chip,
// its chip's timers, its place on the air and a packet it is sending. The
// trace and the air go on, nothing calls into what is gone (the sanitizer
// build runs this too), and the link works with the default node after.
TEST(Link, ANodeCanJoinAndLeaveTheAirInTheMiddleOfARun) {
  struct Case {
    const char* when;
    bool listening;     // wait until it listens and send it a payload
    Picoseconds after;  // from its start, or from the payload's packet start
  };
  const Case cases[] = {
      {"while it sets its chip up over SPI", false, us(10)},
      {"while its chip starts up", false, us(500)},
      {"while the payload comes in", true, us(450)},
      {"while it reads the payload and its ACK settles", true, us(900 + 10)},
      {"while its ACK is on the air", true, us(900 + 130 + 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    Link l;
    l.node.setEnabled(false);
    l.ready();
    auto extra = std::make_unique<ReceiverNode>(l.clock, l.trace, l.air, firmwareReceiverConfig());
    Picoseconds leave = l.clock.now() + c.after;
    if (c.listening) {
      l.runTo(extra->listeningFrom() + us(10));
      leave = l.send(frame20()) + us(130) + c.after;  // TX settling, then the packet
    }
    l.runTo(leave);
    const std::size_t before = l.trace.events().size();
    extra.reset();
    l.run(milliseconds(10));
    for (std::size_t i = before; i < l.trace.events().size(); ++i) {
      const auto& e = l.trace.events()[i];
      EXPECT_NE(e.source.rfind("rx", 0), 0u) << "at " << e.t << " ps, from " << e.source;
    }

    l.setCe(false);
    l.spi.writeReg(reg::STATUS, {0x70});
    l.spi.command(cmd::FLUSH_TX);
    l.node.setEnabled(true);
    l.run(us(200));
    l.send(frame20(0x10));
    l.run(milliseconds(5));
    ASSERT_EQ(l.node.deliveredCount(), 1u);
    EXPECT_EQ(l.node.delivered()[0].payload, frame20(0x10));
    EXPECT_EQ(l.spi.status(), 0x2E);
    EXPECT_FALSE(l.trace.faulted()) << l.trace.firstFault();
  }
}

TEST(Link, AnArdTooShortForTheAckIsWarnedAndEndsInMaxRt) {
  Link l;
  l.ready(2);
  l.spi.writeReg(reg::SETUP_RETR, {0x02});  // 250 us: an ACK needs 130 + 260 us at 250 kbit/s
  l.send(frame20());
  l.run(milliseconds(6));
  EXPECT_TRUE(l.noted(Severity::Warning,
                      "ARD 250 us is shorter than RX settling plus an empty ACK (390 us)"));
  EXPECT_EQ(l.packets("tx").size(), 3u);
  // Attempt 2 starts 380 us after attempt 1, while the node is still sending
  // its ACK: the node hears attempts 1 and 3, acknowledges both, delivers
  // the payload once, and no ACK reaches the transmitter in time.
  EXPECT_EQ(l.packets("rx").size(), 2u);
  EXPECT_EQ(l.node.delivered().size(), 1u);
  EXPECT_EQ(l.spi.status(), 0x1E);
}

TEST(Link, AnAckIsHeardOnlyWhenPipe0HoldsTheTxAddress) {
  Link l;
  l.ready(0);
  l.spi.writeReg(reg::RX_ADDR_P0, {0xE7, 0xE7, 0xE7, 0xE7, 0xE7});
  l.send(frame20());
  l.run(milliseconds(3));
  EXPECT_EQ(l.packets("rx").size(), 1u);
  EXPECT_EQ(l.spi.status(), 0x1E);
  EXPECT_TRUE(l.noted(Severity::Info, "RX_ADDR_P0 differs"));
}

TEST(Link, TheSameSeedGivesTheSameLosses) {
  auto losses = [](std::uint64_t seed) {
    VirtualClock clock;
    Trace trace;
    trace.setRecording(true);
    Air air{clock, trace, seed};
    air.setLossProbability(0.5);
    struct Quiet : AirClient {
      void airStart(const Transmission&, const Arrival&) override {}
      void airEnd(const Transmission&) override {}
    } sender;
    std::vector<bool> lost;
    for (int i = 0; i < 32; ++i) {
      lost.push_back(
          air.transmit(sender, "tx", Frame{60, 250, {1, 2, 3}, {}, 0, false, 1, false}, clock.now())
              .lost);
      clock.advanceTo(clock.now() + milliseconds(1));
    }
    return lost;
  };
  const auto a = losses(7);
  EXPECT_EQ(a, losses(7));
  EXPECT_NE(a, losses(8));
  EXPECT_GT(std::count(a.begin(), a.end(), true), 4);
  EXPECT_LT(std::count(a.begin(), a.end(), true), 28);
}

}  // namespace
}  // namespace vboard::radio::testing
