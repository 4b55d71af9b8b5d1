// What users meet in the field, on the firmware's own code: nodes booted
// together, crystals that drift, range, and packets garbled on the air, each
// against what the datasheet and arithmetic say.
#include "field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace field {
namespace {

using vboard::kMillisecond;
using vboard::kSecond;
using vboard::microseconds;

constexpr FrontEnd kBoth[] = {FrontEnd::HostBuild, FrontEnd::Image};

// The firmware's packet on the air: preamble, 5-byte address, 9-bit packet
// control field, 20-byte payload, 1-byte CRC, at 250 kbit/s (4 us a bit).
constexpr double kPacketMicroseconds = (8 + 40 + 9 + 160 + 8) * 4.0;

unsigned retried(const NodeRecord& r) {
  return static_cast<unsigned>(
      std::count_if(r.frames.begin(), r.frames.end(), [](const auto& f) { return f.packets > 1; }));
}

unsigned lost(const NodeRecord& r) {
  unsigned n = 0;
  for (const auto& [why, count] : r.lostBy) n += count;
  return n;
}

// Two nodes at the same distance from the receiver, powered up at the same
// instant: their packets start together and arrive equally strong, so
// neither is captured. With the same Auto Retransmit Delay every retry
// meets the other's again; with one node built with another delay the
// retries part, as the datasheet advises.
TEST(Field, TwinsCollideOnEveryRetryUnlessTheirRetransmitDelaysDiffer) {
  for (const FrontEnd frontEnd : kBoth) {
    for (const bool skewed : {false, true}) {
      SCOPED_TRACE(std::string(frontEndName(frontEnd)) + (skewed ? ", ARD skewed" : ", same ARD"));
      Floor floor;
      floor.frontEnd = frontEnd;
      auto records =
          run(floor, {at("left", {2, 0, 0}), at("right", {0, 2, 0}).built(skewed ? "ard500" : "")},
              5 * kSecond);
      for (const char* name : {"left", "right"}) {
        const NodeRecord& r = records[name];
        SCOPED_TRACE(name);
        ASSERT_EQ(r.frames.size(), 9u);
        if (!skewed) {
          EXPECT_EQ(r.maxRetransmit, 9u);
          EXPECT_EQ(r.packets, 9u * 11);  // a first try and ten retries each
          EXPECT_EQ(lost(r), r.packets);  // every one of them at the receiver
        } else {
          EXPECT_GE(r.ok, 8u);
          EXPECT_LE(r.packets, 9u * 4);  // three tries at most, not eleven
        }
      }
    }
  }
}

// Two nodes from the same image booted together, one crystal 20 ppm fast:
// its frames come 10 us sooner each time (500 ms x 20 ppm). While their
// first tries overlap, every retry overlaps as well (the same retransmit
// delay) and both frames end in MAX RETRANSMIT: for the packet's airtime
// over the drift per frame, 900 us / 10 us = 90 frames. Then they part for
// good. (A few frames at the window's edge get through: a retry that
// overlaps the other by a bit or two can come out right.)
TEST(Field, DriftingNodesCollideForTheOverlapOverTheDriftThenPart) {
  const double driftPerFrameUs = 0.5e6 * 20e-6;
  const double expected = kPacketMicroseconds / driftPerFrameUs;
  for (const FrontEnd frontEnd : kBoth) {
    SCOPED_TRACE(frontEndName(frontEnd));
    Floor floor;
    floor.frontEnd = frontEnd;
    auto records =
        run(floor, {at("steady", {2, 0, 0}), at("fast", {0, 2, 0}).ppm(20)}, 70 * kSecond);
    for (const char* name : {"steady", "fast"}) {
      const NodeRecord& r = records[name];
      SCOPED_TRACE(name);
      ASSERT_GE(r.frames.size(), 135u);
      EXPECT_NEAR(r.maxRetransmit, expected, 0.1 * expected);
      // All of them while the packets overlapped, none after.
      const auto lastFailed =
          std::find_if(r.frames.rbegin(), r.frames.rend(), [](const auto& f) { return !f.ok; });
      EXPECT_LT(r.frames.rend() - lastFailed, expected + 1);
    }
  }
}

// A node moved away step by step: the first step where half its frames
// need a retry is where the link budget ends, -6 dBm (the firmware's PA
// level) less 40 dB at 1 m less 10 n log10(d) meeting the sensitivity of
// the datasheet's Table 7 (-94 dBm at 250 kbit/s, -82 dBm at 2 Mbit/s, the
// 2 Mbit/s build variant). At the sensitivity a packet's 225 bits see 0.1 %
// bit errors: a fifth of the frames already retry there.
TEST(Field, HalfTheFramesRetryWhereTheLinkBudgetEnds) {
  struct Case {
    double exponent;
    unsigned rateKbps;
    double sensitivityDbm;
  };
  for (const Case c :
       {Case{2, 250, -94}, Case{3, 250, -94}, Case{2, 2000, -82}, Case{3, 2000, -82}}) {
    const double budgetMetres = std::pow(10.0, (-6 - 40 - c.sensitivityDbm) / (10 * c.exponent));
    SCOPED_TRACE("n = " + std::to_string(c.exponent) + ", " + std::to_string(c.rateKbps) +
                 " kbit/s, budget " + std::to_string(budgetMetres) + " m");
    Floor floor;
    floor.pathLossExponent = c.exponent;
    floor.receiverRateKbps = c.rateKbps;
    double halfway = 0;
    for (double step = 0.80; step < 1.25 && halfway == 0; step += 0.05) {
      const double metres = budgetMetres * step;
      auto records = run(floor, {at("tx", {metres, 0, 0}).built(c.rateKbps == 250 ? "" : "2mbps")},
                         10 * kSecond);
      const NodeRecord& r = records["tx"];
      ASSERT_EQ(r.frames.size(), 19u);
      if (2 * retried(r) >= r.frames.size()) halfway = metres;
    }
    EXPECT_GE(halfway, 0.95 * budgetMetres);
    EXPECT_LE(halfway, 1.1 * budgetMetres);
  }
}

// A node 10 m from the receiver and, twice as near, another node on another
// address that the receiver does not take: powered up 400 us later, its
// packets overlap the first one's from its payload on, 6 dB stronger, and
// since neither gets an ACK, every retry overlaps again. The receiver
// recognises each packet's address and reads a garbled rest: with a 1-byte
// CRC about one in 256 passes and is stored with wrong bytes; built with a
// 2-byte CRC (the crc16 variant, the receiver set for it) none does.
TEST(Field, GarbledPacketsPassCrc8AboutOnceIn256AndNeverCrc16) {
  for (const unsigned crcBytes : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(crcBytes) + "-byte CRC");
    Floor floor;
    floor.receiverCrcBytes = crcBytes;
    auto records = run(floor,
                       {at("tx", {10, 0, 0}).built(crcBytes == 2 ? "crc16" : ""),
                        at("jammer", {0, 5, 0}).set("adr_data_pipe_used=2").on(microseconds(400))},
                       150 * kSecond);
    const NodeRecord& r = records["tx"];
    const unsigned garbled = r.crcFailed + r.deliveredCorrupted;
    ASSERT_GT(garbled, 2000u);
    if (crcBytes == 1) {
      const double expected = garbled / 256.0;  // about 30: +-3 standard deviations
      EXPECT_NEAR(r.deliveredCorrupted, expected, 3 * std::sqrt(expected));
    } else {
      EXPECT_EQ(r.deliveredCorrupted, 0u);
    }
  }
}

// The near node wins: two nodes powered up together on one address, 1 m and
// 10 m from the receiver (20 dB apart with n = 2, above the 7 dB capture
// ratio at 250 kbit/s). Their packets start together every time: the
// receiver takes the near one's, the far one's is lost under it (and the far
// node takes the near one's ACK for its own).
TEST(Field, TheNearNodeWinsEveryOverlap) {
  for (const FrontEnd frontEnd : kBoth) {
    SCOPED_TRACE(frontEndName(frontEnd));
    Floor floor;
    floor.frontEnd = frontEnd;
    auto records = run(floor, {at("near", {1, 0, 0}), at("far", {0, 10, 0})}, 3 * kSecond);
    EXPECT_EQ(lost(records["near"]), 0u);
    EXPECT_EQ(records["near"].ok, 5u);
    EXPECT_EQ(lost(records["far"]), records["far"].packets);
    EXPECT_EQ(records["far"].lostBy.at("collided"), 5u);
  }
}

// An access point on Wi-Fi channel 11 (2451-2473 MHz), on air half the time
// in 1 ms bursts, 3 m from the receiver: a node on channel 60 (2460 MHz)
// loses the packets a burst overlaps, 1 - 0.5^((868 + 1000) / 1000) of them
// (a burst that starts within one before the packet's address, or during
// it); a node and receiver on channel 2 (2402 MHz) lose none.
TEST(Field, WifiOnChannel11TakesWhatItsDutyCycleGivesOnChannel60AndNothingOnChannel2) {
  const double expected = 1.0 - std::pow(0.5, (868.0 + 1000.0) / 1000.0);
  for (const FrontEnd frontEnd : kBoth) {
    for (const unsigned channel : {60u, 2u}) {
      SCOPED_TRACE(std::string(frontEndName(frontEnd)) + ", channel " + std::to_string(channel));
      Floor floor;
      floor.frontEnd = frontEnd;
      floor.pathLossExponent = 3;
      floor.receiverChannel = channel;
      floor.interferers.push_back(
          {std::make_shared<vboard::rf::WifiSource>("wifi", 11, 20.0, 0.5, 1 * kMillisecond, 7),
           {0, 3, 0}});
      auto records = run(floor, {at("tx", {5, 0, 0}).set("channel_nb=" + std::to_string(channel))},
                         60 * kSecond);
      const NodeRecord& r = records["tx"];
      ASSERT_GE(r.frames.size(), 119u);
      const double share = static_cast<double>(lost(r)) / r.packets;
      if (channel == 60) {
        // Three binomial standard deviations over the packets sent.
        EXPECT_NEAR(share, expected, 3 * std::sqrt(expected * (1 - expected) / r.packets));
        EXPECT_EQ(r.lostBy.at("collided"), lost(r));
      } else {
        EXPECT_EQ(lost(r), 0u);
        EXPECT_EQ(r.packets, r.frames.size());
      }
    }
  }
}

}  // namespace
}  // namespace field
