// The received power detector read over SPI (RPD, register 0x09 bit 0) on an
// air with a path loss model: high when more than -64 dBm has been in the
// receiver's channel for 40 us, latched by a valid packet or at the end of
// a receive period.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "spi_master.h"
#include "vboard/rf/interference_source.h"
#include "vboard/rf/path_loss.h"

namespace vboard::radio::testing {
namespace {

constexpr Picoseconds us(std::uint64_t n) { return microseconds(n); }

// A primary receiver "rx" on channel 60 at 250 kbit/s at the origin, with
// sources 1 m away (free space: 40 dB less at the receiver).
struct Receiver {
  VirtualClock clock;
  Trace trace;
  Air air{clock, trace};
  std::shared_ptr<rf::LogDistancePathLoss> loss = std::make_shared<rf::LogDistancePathLoss>();
  InterferenceSources sources;
  Station rx{"rx", clock, trace, air};
  std::unique_ptr<Station> other;  // another node, when a case has one
  Picoseconds rxFrom = 0;          // in RX mode, settled

  Receiver() {
    loss->place("rx", {0, 0, 0});
    air.setPathLoss(loss);
    rx.spi.writeReg(reg::RF_CH, {60});
    rx.spi.writeReg(reg::RF_SETUP, {0x26});  // 250 kbit/s, 0 dBm
    rx.spi.writeReg(reg::RX_PW_P0, {20});
    rx.spi.writeReg(reg::CONFIG, {0x0B});  // EN_CRC, PWR_UP, PRIM_RX
    clock.advanceTo(clock.now() + kStartUpTime);
  }
  // A source `dbmHere` at the receiver, on during [from, to).
  std::shared_ptr<rf::InterferenceSource> add(std::shared_ptr<rf::InterferenceSource> source,
                                              Picoseconds from, Picoseconds to) {
    source->setActive(from, to);
    loss->place(source->name(), {1, 0, 0});
    sources.push_back(source);
    air.setInterference(std::make_shared<const InterferenceSources>(sources));
    return source;
  }
  void carrier(double dbmHere, Picoseconds from, Picoseconds to) {
    add(std::make_shared<rf::CarrierSource>("cw" + std::to_string(sources.size()), 2460,
                                            dbmHere + 40),
        from, to);
  }
  void listen() {
    rx.setCe(true);
    rxFrom = clock.now() + kSettleTime;
  }
  // RPD as read by a transaction starting at `t` (its command byte ends 1 us later).
  int rpdAt(Picoseconds t) {
    clock.advanceTo(t);
    return rx.spi.readReg(reg::RPD);
  }
};

TEST(PowerDetector, ReadsHighAbove64DbmPresentFor40us) {
  struct Case {
    const char* what;
    double dbmHere;
    std::int64_t onUs, offUs;  // the signal, from the end of RX settling
    std::uint64_t readUs;      // the read, from the same instant
    int rpd;
  } const cases[] = {
      {"-60 dBm for 45 us", -60, 100, 5000, 144, 1},
      {"-60 dBm for 35 us", -60, 100, 5000, 134, 0},
      {"-70 dBm for 1 ms", -70, 100, 5000, 1100, 0},
      {"-60 dBm, gone 20 us ago", -60, 100, 200, 220, 0},
      {"-60 dBm for 30 us, 10 us ago", -60, 100, 130, 140, 0},
      // Present before RX mode: the detector only counts from then.
      {"-60 dBm since before RX, 35 us into RX", -60, -500, 5000, 34, 0},
      {"-60 dBm since before RX, 45 us into RX", -60, -500, 5000, 44, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver r;
    const Picoseconds t0 = r.clock.now() + us(1000);
    r.carrier(c.dbmHere, t0 + kSettleTime + c.onUs * kMicrosecond,
              t0 + kSettleTime + c.offUs * kMicrosecond);
    r.clock.advanceTo(t0);
    r.listen();
    EXPECT_EQ(r.rpdAt(r.rxFrom + us(c.readUs)), c.rpd);
  }
}

// What is in the channel counts: a packet of another node on it, two signals
// summed in milliwatts, Wi-Fi by the share of its 22 MHz in the receiver's
// 1 MHz (13.4 dB less), a carrier off the channel by the selectivity.
TEST(PowerDetector, CountsThePowerThatFallsInTheChannel) {
  struct Case {
    const char* what;
    std::function<void(Receiver&, Picoseconds)> signal;  // on from the instant given
    int rpd;
  } const cases[] = {
      {"two carriers at -66 dBm: -63 dBm",
       [](Receiver& r, Picoseconds t) {
         r.carrier(-66, t, t + kSecond);
         r.carrier(-66, t, t + kSecond);
       },
       1},
      {"one carrier at -66 dBm", [](Receiver& r, Picoseconds t) { r.carrier(-66, t, t + kSecond); },
       0},
      {"Wi-Fi channel 11 at -50 dBm: -63.4 dBm in the channel",
       [](Receiver& r, Picoseconds t) {
         r.add(std::make_shared<rf::WifiSource>("wifi", 11, -10, 1.0, us(1000), 1), t, t + kSecond);
       },
       1},
      {"Wi-Fi channel 11 at -52 dBm",
       [](Receiver& r, Picoseconds t) {
         r.add(std::make_shared<rf::WifiSource>("wifi", 11, -12, 1.0, us(1000), 1), t, t + kSecond);
       },
       0},
      {"Wi-Fi channel 1 at -20 dBm, 48 MHz away",
       [](Receiver& r, Picoseconds t) {
         r.add(std::make_shared<rf::WifiSource>("wifi", 1, 20, 1.0, us(1000), 1), t, t + kSecond);
       },
       0},
      {"a carrier at -40 dBm 10 MHz away",
       [](Receiver& r, Picoseconds t) {
         r.add(std::make_shared<rf::CarrierSource>("cw", 2470, 0), t, t + kSecond);
       },
       0},
      {"another node's packet at -60 dBm on the channel, for another address",
       [](Receiver& r, Picoseconds t) {
         r.other = std::make_unique<Station>("tx", r.clock, r.trace, r.air);
         Station* tx = r.other.get();
         r.loss->place("tx", {10, 0, 0});  // 0 dBm, 60 dB
         tx->spi.writeReg(reg::RF_CH, {60});
         tx->spi.writeReg(reg::RF_SETUP, {0x26});
         tx->spi.writeReg(reg::TX_ADDR, {1, 2, 3, 4, 5});
         tx->spi.writeReg(reg::CONFIG, {0x0A});
         tx->spi.command(cmd::W_TX_PAYLOAD, frame20());
         r.clock.advanceTo(r.clock.now() + kStartUpTime);
         // The packet starts 130 us after CE rises.
         r.clock.at(t - kSettleTime, [tx] { tx->setCe(true); });
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver r;
    const Picoseconds t0 = r.clock.now() + us(3000);
    const Picoseconds on = t0 + kSettleTime + us(200);
    c.signal(r, on);
    r.clock.advanceTo(t0);
    r.listen();
    EXPECT_EQ(r.rpdAt(on + us(100)), c.rpd);
  }
}

// A receive period's last reading stays: CE low latches what the detector
// sees then, and a valid packet latches its own strength (the ACK the
// receiver sends does not end the period). A new period starts low.
TEST(PowerDetector, LatchesAtTheEndOfAReceivePeriodAndOnAValidPacket) {
  {
    SCOPED_TRACE("CE low while -60 dBm is on");
    Receiver r;
    const Picoseconds t0 = r.clock.now() + us(1000);
    r.carrier(-60, t0, t0 + us(1000));
    r.clock.advanceTo(t0);
    r.listen();
    r.clock.advanceTo(r.rxFrom + us(300));
    r.rx.setCe(false);
    EXPECT_EQ(r.rpdAt(t0 + us(2000)), 1);  // the signal is gone, the latch stays
    r.listen();                            // a new period
    EXPECT_EQ(r.rpdAt(r.rxFrom + us(100)), 0);
  }
  {
    SCOPED_TRACE("CE low before -60 dBm comes on");
    Receiver r;
    const Picoseconds t0 = r.clock.now() + us(1000);
    r.carrier(-60, t0 + us(600), t0 + us(5000));
    r.clock.advanceTo(t0);
    r.listen();
    r.clock.advanceTo(r.rxFrom + us(300));
    r.rx.setCe(false);
    EXPECT_EQ(r.rpdAt(t0 + us(2000)), 0);
  }
  struct PacketCase {
    double metres;  // 0 dBm: -60 dBm at 10 m, -70 dBm at 31.6 m
    int rpd;
  } const packets[] = {{10, 1}, {31.6, 0}};
  for (const auto& p : packets) {
    SCOPED_TRACE(::testing::Message() << "a valid packet from " << p.metres << " m");
    Receiver r;
    Station tx("tx", r.clock, r.trace, r.air);
    r.loss->place("tx", {p.metres, 0, 0});
    tx.spi.writeReg(reg::RF_CH, {60});
    tx.spi.writeReg(reg::RF_SETUP, {0x26});
    tx.spi.writeReg(reg::CONFIG, {0x0A});
    tx.spi.command(cmd::W_TX_PAYLOAD, frame20());
    r.clock.advanceTo(r.clock.now() + kStartUpTime);
    r.listen();
    r.clock.advanceTo(r.rxFrom + us(100));
    tx.setCe(true);  // the packet from 130 us on, for 900 us
    const Picoseconds end = r.clock.now() + kSettleTime + us(900);
    // After it, and after the ACK, with a -60 dBm carrier on: the latch holds.
    r.carrier(-60, end + us(600), end + us(2000));
    EXPECT_EQ(r.rpdAt(end + us(1000)), p.rpd);
    EXPECT_EQ(r.rx.chip.rxFifoCount(), 1u);
    EXPECT_EQ(r.rx.chip.state(), RadioState::Listening);
  }
}

}  // namespace
}  // namespace vboard::radio::testing
