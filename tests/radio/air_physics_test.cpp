// Several chips on an air with a path loss model: what the receiving chip
// hears depends on the distances, the output powers, the data rate and what
// else is on the air, as its datasheet's sensitivity and selectivity say.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "spi_master.h"
#include "vboard/radio/receiver_node.h"
#include "vboard/rf/interference_source.h"
#include "vboard/rf/path_loss.h"

namespace vboard::radio::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr Picoseconds us(std::uint64_t n) { return microseconds(n); }

const Bytes kNodeAddress = {0xC2, 0xC2, 0xC2, 0xC2, 0xC2};
const Bytes kOtherAddress = {0xE7, 0xE7, 0xE7, 0xE7, 0xE7};
Bytes lsbFirst(const Bytes& msbFirst) { return {msbFirst.rbegin(), msbFirst.rend()}; }

std::uint8_t rfSetup(unsigned kbps, int paDbm) {
  const std::uint8_t rate = kbps == 250 ? 0x20 : kbps == 2000 ? 0x08 : 0x00;
  return static_cast<std::uint8_t>(rate | (((paDbm + 18) / 6) << 1));
}

// A receiving node at the origin on channel 60 (pipe 1, 20-byte payloads)
// and transmitting chips placed around it, on one air with free-space loss.
struct Field {
  unsigned kbps;
  unsigned crcBytes;
  VirtualClock clock;
  Trace trace;
  Air air{clock, trace, 11};
  std::shared_ptr<rf::LogDistancePathLoss> loss = std::make_shared<rf::LogDistancePathLoss>();
  std::vector<ReceptionReport> reports;
  Subscription reporting =
      air.onReception([this](const ReceptionReport& r) { reports.push_back(r); });
  std::map<std::string, std::unique_ptr<Station>> senders;
  std::unique_ptr<ReceiverNode> rx;
  InterferenceSources sources;

  explicit Field(unsigned rate, unsigned crc = 1, bool physical = true)
      : kbps(rate), crcBytes(crc) {
    trace.setRecording(true);
    if (physical) {
      loss->place("rx", {0, 0, 0});
      air.setPathLoss(loss);
    }
    ReceiverConfig c = ReceiverConfig::onePipe(1, kNodeAddress, 20);
    c.channel = 60;
    c.rateKbps = rate;
    c.crcBytes = crc;
    rx = std::make_unique<ReceiverNode>(clock, trace, air, c, "rx");
  }
  // A PTX `metres` away sending to `address`: one attempt (ARC 0), ARD 1000 us.
  Station& sender(const std::string& name, double metres, int paDbm = 0,
                  const Bytes& address = kNodeAddress) {
    loss->place(name, {metres, 0, 0});
    auto& s =
        *senders.emplace(name, std::make_unique<Station>(name, clock, trace, air)).first->second;
    s.spi.writeReg(reg::RF_CH, {60});
    s.spi.writeReg(reg::RF_SETUP, {rfSetup(kbps, paDbm)});
    s.spi.writeReg(reg::SETUP_RETR, {0x30});
    s.spi.writeReg(reg::TX_ADDR, lsbFirst(address));
    s.spi.writeReg(reg::RX_ADDR_P0, lsbFirst(address));
    s.spi.writeReg(reg::CONFIG, {static_cast<std::uint8_t>(crcBytes == 2 ? 0x0E : 0x0A)});
    return s;
  }
  // A source that is not a packet, `metres` from the receiver.
  void interferer(std::shared_ptr<const rf::InterferenceSource> source, double metres) {
    loss->place(source->name(), {0, metres, 0});
    sources.push_back(std::move(source));
    air.setInterference(std::make_shared<const InterferenceSources>(sources));
  }
  // How many of `from`'s packets the receiver did not receive intact.
  int lost(const std::string& from) const {
    return static_cast<int>(std::count_if(reports.begin(), reports.end(), [&](const auto& r) {
      return r.from == from && r.outcome != ReceptionOutcome::Received;
    }));
  }
  void ready() { clock.advanceTo(std::max(clock.now(), rx->listeningFrom()) + kStartUpTime); }
  // Each sender loads its payload, then raises CE at its offset from now.
  void send(const std::vector<std::tuple<Station*, Bytes, Picoseconds>>& plan) {
    for (const auto& [s, payload, offset] : plan) {
      s->spi.writeReg(reg::STATUS, {0x70});
      s->spi.command(cmd::FLUSH_TX);
      s->spi.command(cmd::W_TX_PAYLOAD, payload);
    }
    const Picoseconds t0 = clock.now() + us(1);
    for (const auto& [s, payload, offset] : plan) {
      Station* station = s;
      clock.at(t0 + offset, [station] { station->setCe(true); });
    }
    clock.advanceTo(t0 + milliseconds(4));
    for (const auto& [s, payload, offset] : plan) s->setCe(false);
  }
  std::vector<Bytes> delivered() const {
    std::vector<Bytes> out;
    for (const auto& d : rx->delivered()) out.push_back(d.payload);
    return out;
  }
  const ReceptionReport* report(const std::string& from) const {
    for (const auto& r : reports) {
      if (r.from == from) return &r;
    }
    return nullptr;
  }
};

Bytes payload(std::uint8_t first) {
  Bytes p(20);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(first + i);
  return p;
}

TEST(AirPhysics, TheNearNodeWinsAboveTheCaptureRatioAndNotBelow) {
  // Free space: C/I = 20 log10(far / near). The capture ratios (Table 9):
  // 7 dB at 250 kbit/s, 12 at 1 Mbit/s, 11 at 2 Mbit/s.
  struct Case {
    unsigned kbps;
    double nearM, farM;
    bool farFirst;  // the far packet starts first and takes the demodulator
    bool nearReceived;
  } const cases[] = {
      {250, 10, 32, false, true},    // 10.1 dB
      {250, 10, 14, false, false},   // 2.9 dB
      {1000, 5, 28, false, true},    // 15.0 dB
      {1000, 5, 8.4, false, false},  // 4.5 dB
      {2000, 5, 25, false, true},    // 14.0 dB
      {2000, 5, 8, false, false},    // 4.1 dB
      // Locked on the far packet, the receiver loses it to the near one and
      // is busy for the near one: both are lost.
      {250, 10, 32, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kbps << " kbit/s, " << c.nearM << " m against " << c.farM
                                      << " m" << (c.farFirst ? ", far first" : ""));
    Field f(c.kbps);
    Station& nearNode = f.sender("near", c.nearM);
    Station& farNode = f.sender("far", c.farM);
    f.ready();
    const Picoseconds lead = us(20);
    f.send({{&nearNode, payload(0x10), c.farFirst ? lead : 0},
            {&farNode, payload(0x80), c.farFirst ? 0 : lead}});

    EXPECT_EQ(f.delivered(),
              c.nearReceived ? std::vector<Bytes>{payload(0x10)} : std::vector<Bytes>{});
    const ReceptionReport* nearReport = f.report("near");
    const ReceptionReport* farReport = f.report("far");
    ASSERT_NE(nearReport, nullptr);
    ASSERT_NE(farReport, nullptr);
    const ReceptionReport& first = c.farFirst ? *farReport : *nearReport;
    const ReceptionReport& second = c.farFirst ? *nearReport : *farReport;
    EXPECT_EQ(second.outcome, ReceptionOutcome::ReceiverBusy);
    EXPECT_EQ(first.outcome,
              c.nearReceived ? ReceptionOutcome::Received : ReceptionOutcome::Collided);
    if (first.outcome == ReceptionOutcome::Collided) {
      EXPECT_EQ(first.interfererFrom, second.from);
      EXPECT_EQ(first.interfererId, second.packetId);
      const std::string why = "collided with packet " + std::to_string(second.packetId) + " from " +
                              second.from + " at C/I";
      EXPECT_NE(first.text.find(why), std::string::npos) << first.text;
    }
  }
}

TEST(AirPhysics, BelowTheSensitivityNothingIsHeardAndThePaLevelCounts) {
  // Free space, 0 dBm: -94 dBm is 501 m away; -18 dBm brings it to 63 m.
  struct Case {
    unsigned kbps;
    int paDbm;
    double metres;
    bool heard;
  } const cases[] = {
      {250, 0, 400, true},  {250, 0, 600, false},  {250, -18, 60, true}, {250, -18, 80, false},
      {2000, 0, 100, true}, {2000, 0, 150, false}, {1000, -6, 60, true}, {1000, -6, 90, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.kbps << " kbit/s, " << c.paDbm << " dBm, " << c.metres << " m");
    Field f(c.kbps);
    Station& tx = f.sender("tx", c.metres, c.paDbm);
    f.ready();
    f.send({{&tx, payload(0x21), 0}});
    EXPECT_EQ(f.delivered().size(), c.heard ? 1u : 0u);
    ASSERT_NE(f.report("tx"), nullptr);
    EXPECT_EQ(f.report("tx")->outcome,
              c.heard ? ReceptionOutcome::Received : ReceptionOutcome::BelowSensitivity);
    if (!c.heard) {
      EXPECT_NE(f.report("tx")->text.find("below the"), std::string::npos);
      // Nor did the sender get an ACK.
      EXPECT_EQ(tx.spi.status() & 0x30, 0x10);
    }
  }
}

// A packet whose second half is hit by an equally strong packet for another
// address is garbled there: its CRC almost always fails, but a CRC of c bits
// lets about 1 in 2^c garbled packets through, with wrong bytes.
TEST(AirPhysics, GarbledPacketsPassCrc8AboutOnceIn256AndNeverCrc16) {
  constexpr int kRounds = 3000;
  for (const unsigned crcBytes : {1u, 2u}) {
    SCOPED_TRACE(crcBytes == 1 ? "CRC-8" : "CRC-16");
    Field f(250, crcBytes);
    Station& tx = f.sender("tx", 10);
    Station& other = f.sender("other", 10, 0, kOtherAddress);
    f.ready();
    std::vector<Bytes> sent;
    for (int i = 0; i < kRounds; ++i) {
      sent.push_back(payload(static_cast<std::uint8_t>(i)));
      sent.back()[0] = static_cast<std::uint8_t>(i >> 8);
      f.send({{&tx, sent.back(), 0}, {&other, payload(0x55), us(500)}});
    }
    std::map<ReceptionOutcome, int> outcomes;
    for (const auto& r : f.reports) {
      if (r.from == "tx") ++outcomes[r.outcome];
    }
    const int passed = outcomes[ReceptionOutcome::ReceivedCorrupted];
    EXPECT_EQ(outcomes[ReceptionOutcome::Collided] + passed, kRounds);
    // Every packet that passed reached the node with wrong bytes.
    int wrong = 0;
    for (const auto& d : f.delivered()) {
      wrong += std::find(sent.begin(), sent.end(), d) == sent.end() ? 1 : 0;
    }
    EXPECT_EQ(wrong, passed);
    EXPECT_EQ(static_cast<int>(f.delivered().size()), passed);
    std::printf("%s: %d of %d garbled packets passed\n", crcBytes == 1 ? "CRC-8" : "CRC-16", passed,
                kRounds);
    if (crcBytes == 1) {
      // 11.7 expected; a fixed seed, so a fixed count inside Poisson's spread.
      EXPECT_GE(passed, 4);
      EXPECT_LE(passed, 24);
    } else {
      EXPECT_EQ(passed, 0);
    }
  }
}

// Nearby radios on an air with a path loss model have a clean link: the
// same packets, ACKs and deliveries to the picosecond as the perfect link.
TEST(AirPhysics, ACloseLinkIsThePerfectLinkToThePicosecond) {
  const auto run = [](bool physical) {
    Field f(250, 1, physical);
    Station& tx = f.sender("tx", 2);
    f.ready();
    for (int i = 0; i < 20; ++i) f.send({{&tx, payload(static_cast<std::uint8_t>(i)), 0}});
    std::vector<std::tuple<Picoseconds, Picoseconds, std::string, Bytes>> out;
    for (const auto& e : f.trace.events()) {
      if (const auto* p = std::get_if<AirPacket>(&e.data)) {
        out.emplace_back(p->start, p->end, p->from, p->payload);
      } else if (const auto* d = std::get_if<Delivered>(&e.data)) {
        out.emplace_back(e.t, 0, d->node, d->payload);
      }
    }
    return out;
  };
  const auto perfect = run(false);
  EXPECT_EQ(perfect.size(), 60u);  // 20 packets, 20 ACKs, 20 deliveries
  EXPECT_EQ(run(true), perfect);
}

// Wi-Fi sends bursts of a fixed length L whose starts are a Poisson process
// with the long-run fraction of time on d. A packet is lost when a burst
// overlaps it, which happens unless no burst starts within L before it or
// during it: 1 - (1 - d)^((A + L) / L), A the packet's airtime after its
// preamble (only the preamble trains the receiver). Wi-Fi channel 11 (2462
// MHz) is over channel 60; channel 1 is 48 MHz away (-50 dBr) and channel 13
// 12 MHz away (-30 dBr): at these powers neither costs a packet.
TEST(AirPhysics, WifiLosesThePacketsItsBurstsOverlapAsItsDutyCycleSays) {
  struct Case {
    unsigned channel;
    double duty;
    std::uint64_t burstUs;
    bool overChannel60;
  } const cases[] = {
      {11, 0.5, 1000, true}, {11, 0.2, 500, true},   {9, 0.3, 2000, true},
      {1, 0.5, 1000, false}, {13, 0.5, 1000, false},
  };
  constexpr int kPackets = 1500;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Wi-Fi channel " << c.channel << ", duty " << c.duty
                                      << ", " << c.burstUs << " us bursts");
    Field f(250);
    Station& tx = f.sender("tx", 10);  // -60 dBm at the receiver
    // 20 dBm 5 m away: -34 dBm, -47.4 dBm in the receiver's 1 MHz.
    f.interferer(
        std::make_shared<rf::WifiSource>("wifi", c.channel, 20.0, c.duty, us(c.burstUs), 7), 5);
    f.ready();
    for (int i = 0; i < kPackets; ++i) f.send({{&tx, payload(static_cast<std::uint8_t>(i)), 0}});
    const double lossRate = static_cast<double>(f.lost("tx")) / kPackets;
    // 225 bits at 250 kbit/s, 8 of them preamble.
    const double airtimeUs = (225 - 8) * 4.0;
    const double expected =
        c.overChannel60 ? 1.0 - std::pow(1.0 - c.duty, (airtimeUs + c.burstUs) / c.burstUs) : 0.0;
    std::printf(
        "Wi-Fi channel %u, duty %.1f, %llu us bursts: %.3f of packets lost, %.3f "
        "expected\n",
        c.channel, c.duty, static_cast<unsigned long long>(c.burstUs), lossRate, expected);
    // Three standard deviations of a binomial count over kPackets.
    EXPECT_NEAR(lossRate, expected, 0.035);
    for (const auto& r : f.reports) {
      if (r.outcome == ReceptionOutcome::Received) continue;
      EXPECT_EQ(r.interfererFrom, "wifi");
      EXPECT_EQ(r.interfererId, 0u);
      const std::string why =
          "drowned by wifi (Wi-Fi channel " + std::to_string(c.channel) + ") at C/I";
      EXPECT_NE(r.text.find(why), std::string::npos) << r.text;
    }
  }
}

// A chip in its test mode (RF_SETUP CONT_WAVE and PLL_LOCK, TX mode, CE
// high) sends an unmodulated carrier on its channel after the PLL settles:
// another node's packets are drowned while it is on, on the receiver's
// channel; 10 channels away, or once the jammer's CE falls, they get through.
TEST(AirPhysics, AChipInTestModeJamsItsChannelWithACarrier) {
  struct Case {
    const char* what;
    std::uint8_t jammerChannel;
    bool ceStaysHigh;
    bool received;
  } const cases[] = {
      {"carrier on channel 60", 60, true, false},
      {"carrier on channel 70", 70, true, true},
      {"carrier on channel 60, CE low again", 60, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Field f(250);
    Station& tx = f.sender("tx", 10);         // -60 dBm at the receiver
    Station& jammer = f.sender("jammer", 5);  // -54 dBm at the receiver: C/I -6 dB
    jammer.spi.writeReg(reg::RF_CH, {c.jammerChannel});
    jammer.spi.writeReg(reg::RF_SETUP, {static_cast<std::uint8_t>(rfSetup(250, 0) | 0x90)});
    f.ready();
    jammer.setCe(true);
    f.clock.advanceTo(f.clock.now() + us(200));  // settled: the carrier is on
    if (!c.ceStaysHigh) {
      jammer.setCe(false);
      f.clock.advanceTo(f.clock.now() + us(200));  // the stretch on air has ended
    }
    for (int i = 0; i < 5; ++i) f.send({{&tx, payload(static_cast<std::uint8_t>(i)), 0}});
    EXPECT_EQ(f.lost("tx"), c.received ? 0 : 5);
    if (!c.received) {
      const ReceptionReport* r = f.report("tx");
      ASSERT_NE(r, nullptr);
      EXPECT_NE(r->text.find("drowned by jammer (its test-mode carrier on channel 60)"),
                std::string::npos)
          << r->text;
    }
  }
}

// A PTX's receive period is its wait for the ACK: RPD latches on the ACK
// when one comes (its power there against -64 dBm), or at the wait's end
// when none does (what is in the channel then).
TEST(AirPhysics, APtxPowerDetectorLatchesOnItsAckOrAtTheEndOfItsWait) {
  struct Case {
    const char* what;
    double metres;
    bool acked;
    double carrierDbmAtSender;  // 0: none
    int rpd;
  } const cases[] = {
      {"ACK at -40 dBm", 1, true, 0, 1},
      {"ACK at -74 dBm", 50, true, 0, 0},
      {"no ACK, nothing in the channel", 1, false, 0, 0},
      {"no ACK, a carrier at -60 dBm", 1, false, -60, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Field f(250);
    const Bytes other = {0xE7, 0xE7, 0xE7, 0xE7, 0xE7};  // no pipe of the receiver's
    Station& tx = f.sender("tx", c.metres, 0, c.acked ? kNodeAddress : other);
    if (c.carrierDbmAtSender != 0) {
      // 1 m from the sender, on channel 60; 40 dB of path loss.
      auto cw = std::make_shared<rf::CarrierSource>("cw", 2460, c.carrierDbmAtSender + 40);
      f.loss->place("cw", {c.metres, 1, 0});
      f.sources.push_back(cw);
      f.air.setInterference(std::make_shared<const InterferenceSources>(f.sources));
    }
    f.ready();
    f.send({{&tx, payload(1), 0}});
    EXPECT_EQ(tx.spi.readReg(reg::STATUS) & 0x30, c.acked ? 0x20 : 0x10);  // TX_DS or MAX_RT
    EXPECT_EQ(tx.spi.readReg(reg::RPD), c.rpd);
  }
}

// A carrier counts as another nRF24L01+ would at its offset (Table 9 at 250
// kbit/s: co-channel C/I 7 dB, 1 MHz away -12 dBc, 7 MHz and more -50 dBc).
// The packet is at -60 dBm; the carrier 1 m from the receiver loses 40 dB.
TEST(AirPhysics, ACarrierIsWeighedByTheSelectivityAtItsOffset) {
  struct Case {
    double mhz;
    double dbm;     // at the source
    int onFrom;     // the packet it comes on at
    bool received;  // the packets while it is on
  } const cases[] = {
      {2460, -25, 0, false},    // -65 dBm: C/I 5 dB
      {2460, -35, 0, true},     // C/I 15 dB
      {2470, -25, 0, true},     // weighed at -50 - 7 dB: C/I 62 dB
      {2470, 35, 0, false},     // -5 dBm, as -62 dBm co-channel: C/I 2 dB
      {2461, -10, 0, true},     // -50 dBm, as -69 dBm: C/I 9 dB
      {2461, -5, 0, false},     // C/I 4 dB
      {2460.5, -25, 0, false},  // within the channel's first MHz: co-channel
      {2460, -25, 5, false},    // on from the 6th packet: the first five get through
  };
  constexpr int kPackets = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "carrier at " << c.mhz << " MHz, " << c.dbm
                                      << " dBm, on from packet " << c.onFrom);
    Field f(250);
    Station& tx = f.sender("tx", 10);
    auto carrier = std::make_shared<rf::CarrierSource>("cw", c.mhz, c.dbm);
    if (c.onFrom > 0) carrier->setActive(0, 0);  // off until then
    f.interferer(carrier, 1);
    f.ready();
    for (int i = 0; i < kPackets; ++i) {
      // Between two sends: on from the next packet on.
      if (i == c.onFrom) carrier->setActive(f.clock.now(), f.clock.now() + kSecond);
      f.send({{&tx, payload(static_cast<std::uint8_t>(i)), 0}});
    }
    EXPECT_EQ(f.lost("tx"), c.received ? 0 : kPackets - c.onFrom);
    EXPECT_EQ(f.delivered().size(), static_cast<std::size_t>(c.received ? kPackets : c.onFrom));
    for (const auto& r : f.reports) {
      if (r.outcome == ReceptionOutcome::Received) continue;
      EXPECT_EQ(r.interfererFrom, "cw");
      EXPECT_NE(r.text.find("drowned by cw (carrier at "), std::string::npos) << r.text;
    }
  }
}

// Carries each packet to the other airs at its start, as the world's link does.
struct Forward : AirLink {
  VirtualClock& clock;
  std::vector<Air*> airs;
  Forward(VirtualClock& c, std::vector<Air*> a) : clock(c), airs(std::move(a)) {
    for (Air* air : airs) air->setLink(this);
  }
  ~Forward() override {
    for (Air* air : airs) air->setLink(nullptr);
  }
  void sent(const Air& from, const std::shared_ptr<Transmission>& packet) override {
    for (Air* air : airs) {
      if (air != &from) {
        clock.at(packet->start, [air, packet] { EXPECT_TRUE(air->receiveForeign(packet)); });
      }
    }
  }
};

void configureSender(Station& s, const Bytes& address) {
  s.spi.writeReg(reg::RF_CH, {60});
  s.spi.writeReg(reg::RF_SETUP, {rfSetup(250, 0)});
  s.spi.writeReg(reg::SETUP_RETR, {0x30});
  s.spi.writeReg(reg::TX_ADDR, lsbFirst(address));
  s.spi.writeReg(reg::RX_ADDR_P0, lsbFirst(address));
  s.spi.writeReg(reg::CONFIG, {0x0A});
}

// Another node's packet that began while no radio on the receiver's air was
// in RX mode cannot be received, but it is there: it still takes over a
// weaker packet for us.
TEST(AirPhysics, ASignalFromBeforeTheReceiverListenedStillInterferes) {
  for (const bool jammed : {false, true}) {
    SCOPED_TRACE(jammed ? "with the earlier signal" : "alone");
    VirtualClock clock;
    Trace trace;
    Air airT{clock, trace}, airJ{clock, trace}, airR{clock, trace};
    auto loss = std::make_shared<rf::LogDistancePathLoss>();
    loss->place("rx", {0, 0, 0});
    loss->place("tx", {10, 0, 0});
    loss->place("jam", {5, 0, 0});  // 6 dB stronger than tx, for another address
    for (Air* air : {&airT, &airJ, &airR}) air->setPathLoss(loss);
    Forward link(clock, {&airT, &airJ, &airR});
    std::vector<ReceptionReport> reports;
    auto keep = airR.onReception([&reports](const ReceptionReport& r) { reports.push_back(r); });
    ReceiverConfig c = ReceiverConfig::onePipe(1, kNodeAddress, 20);
    c.channel = 60;
    c.rateKbps = 250;
    ReceiverNode rx(clock, trace, airR, c, "rx");
    Station tx("tx", clock, trace, airT), jam("jam", clock, trace, airJ);
    configureSender(tx, kNodeAddress);
    configureSender(jam, kOtherAddress);
    clock.advanceTo(std::max(clock.now(), rx.listeningFrom()) + kStartUpTime);
    rx.setEnabled(false);
    clock.advanceTo(clock.now() + milliseconds(1));
    for (Station* s : {&tx, &jam}) s->spi.command(cmd::W_TX_PAYLOAD, payload(0x30));
    const Picoseconds t0 = clock.now() + us(1);
    // jam on the air from t0 + 130 us; rx listens from t0 + 230 us; tx's
    // packet from t0 + 430 us.
    if (jammed) clock.at(t0, [&jam] { jam.setCe(true); });
    rx.setEnabled(true, t0 + us(100));
    clock.at(t0 + us(300), [&tx] { tx.setCe(true); });
    clock.advanceTo(t0 + milliseconds(4));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].from, "tx");
    EXPECT_EQ(reports[0].outcome, jammed ? ReceptionOutcome::Collided : ReceptionOutcome::Received);
    EXPECT_EQ(rx.delivered().size(), jammed ? 0u : 1u);
  }
}

// Packets from other nodes' airs are numbered on their own airs, so two
// overlapping packets may carry the same number. The end of one that is not
// for the receiver must not end the reception of the other.
TEST(LinkedAirs, ThePacketsOfTwoAirsWithTheSameNumberAreTwoPackets) {
  VirtualClock clock;
  Trace trace;
  Air airA{clock, trace}, airB{clock, trace}, airR{clock, trace};
  Forward link(clock, {&airA, &airB, &airR});
  ReceiverConfig c = ReceiverConfig::onePipe(1, kNodeAddress, 20);
  c.channel = 60;
  c.rateKbps = 250;
  ReceiverNode rx(clock, trace, airR, c, "rx");
  Station a("a", clock, trace, airA), b("b", clock, trace, airB);
  configureSender(a, kNodeAddress);
  configureSender(b, kOtherAddress);
  clock.advanceTo(std::max(clock.now(), rx.listeningFrom()) + kStartUpTime);
  a.spi.command(cmd::W_TX_PAYLOAD, payload(0x40));
  b.spi.command(cmd::W_TX_PAYLOAD, {1, 2});  // 2 bytes: ends well inside a's packet
  const Picoseconds t0 = clock.now() + us(1);
  clock.at(t0, [&a] { a.setCe(true); });
  clock.at(t0 + us(100), [&b] { b.setCe(true); });
  clock.advanceTo(t0 + milliseconds(4));
  ASSERT_EQ(rx.delivered().size(), 1u);
  EXPECT_EQ(rx.delivered()[0].payload, payload(0x40));
}

}  // namespace
}  // namespace vboard::radio::testing
