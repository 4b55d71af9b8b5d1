// The radio physics against the arithmetic and the nRF24L01+ datasheet's
// figures (Tables 7 and 9).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vboard/rf/bit_errors.h"
#include "vboard/rf/channel_quality.h"
#include "vboard/rf/interference_source.h"
#include "vboard/rf/path_loss.h"
#include "vboard/rf/power.h"
#include "vboard/rf/receiver_figures.h"

namespace vboard::rf {
namespace {

TEST(Power, DbmAndMilliwattsAndTheirSums) {
  EXPECT_DOUBLE_EQ(dbmToMilliwatts(0), 1.0);
  EXPECT_NEAR(dbmToMilliwatts(-30), 1e-3, 1e-15);
  EXPECT_NEAR(milliwattsToDbm(2.0), 3.0103, 1e-4);
  EXPECT_EQ(milliwattsToDbm(0.0), -std::numeric_limits<double>::infinity());
  // Powers add in milliwatts: two equal signals are 3 dB more, a signal 20
  // dB weaker adds 0.04 dB.
  EXPECT_NEAR(addDbm(-70, -70), -66.9897, 1e-4);
  EXPECT_NEAR(addDbm(-50, -70), -49.9568, 1e-4);
}

TEST(PathLoss, LogDistanceFromTheOneMetreLoss) {
  struct Case {
    double exponent, metres, lossDb;
  } const cases[] = {
      {2, 1, 40},   {2, 10, 60},     {2, 100, 80},
      {3, 10, 70},  {3, 40, 88.062}, {2, 250, 87.959},  // the link budget of -6 dBm against -94 dBm
      {2, 0.5, 40},                                     // inside the reference distance: its loss
      {2, 0, 40},
  };
  for (const auto& c : cases) {
    LogDistancePathLoss loss(c.exponent);
    EXPECT_NEAR(loss.lossAt(c.metres), c.lossDb, 1e-3) << c.exponent << " " << c.metres;
  }
  LogDistancePathLoss loss;
  loss.place("rx", {0, 0, 0});
  loss.place("tx", {3, 4, 0});  // 5 m
  EXPECT_NEAR(loss.lossDb("tx", "rx", 0), 40 + 20 * std::log10(5.0), 1e-9);
  EXPECT_DOUBLE_EQ(loss.lossDb("tx", "rx", 0), loss.lossDb("rx", "tx", 0));
  EXPECT_THROW(loss.lossDb("tx", "nowhere", 0), std::out_of_range);
  EXPECT_THROW(LogDistancePathLoss(0), std::invalid_argument);
  EXPECT_THROW(LogDistancePathLoss(-2), std::invalid_argument);
  EXPECT_THROW(LogDistancePathLoss(std::nan("")), std::invalid_argument);
}

TEST(PathLoss, AttenuationTableIsSymmetricAndStepsInTime) {
  AttenuationTable table;
  table.set("a", "b", 60);
  table.set("b", "a", 75, seconds(10));  // the same pair, from 10 s on
  table.set("a", "c", 90, seconds(5));   // known from 5 s: before, its first value holds
  EXPECT_EQ(table.lossDb("a", "b", 0), 60);
  EXPECT_EQ(table.lossDb("b", "a", seconds(10) - 1), 60);
  EXPECT_EQ(table.lossDb("a", "b", seconds(10)), 75);
  EXPECT_EQ(table.lossDb("c", "a", 0), 90);
  table.set("a", "b", 70, seconds(10));  // replaces that step
  EXPECT_EQ(table.lossDb("a", "b", seconds(20)), 70);
  EXPECT_THROW(table.lossDb("b", "c", 0), std::out_of_range);
  EXPECT_THROW(table.set("a", "a", 10), std::invalid_argument);
  EXPECT_THROW(table.set("a", "b", -1), std::invalid_argument);
  EXPECT_THROW(table.set("a", "b", std::numeric_limits<double>::infinity()), std::invalid_argument);
}

// A table over distances: the pairs it lists take its values, the rest the
// distances'; a pair neither knows is not covered.
TEST(PathLoss, AttenuationTableOverDistancesAndWhatItCovers) {
  auto distances = std::make_shared<LogDistancePathLoss>(3.0);
  distances->place("hub", {0, 0, 0});
  distances->place("a", {10, 0, 0});
  distances->place("b", {1, 0, 0});
  AttenuationTable table(distances);
  table.set("a", "hub", 95);  // a wall between them
  table.set("c", "hub", 70);  // c has no position
  EXPECT_EQ(table.lossDb("hub", "a", 0), 95);
  EXPECT_DOUBLE_EQ(table.lossDb("b", "a", 0), 40 + 30 * std::log10(9.0));
  EXPECT_EQ(table.lossDb("c", "hub", 0), 70);
  EXPECT_TRUE(table.covers("hub", "c"));
  EXPECT_TRUE(table.covers("a", "b"));
  EXPECT_FALSE(table.covers("c", "a"));
  EXPECT_THROW(table.lossDb("c", "a", 0), std::out_of_range);
  EXPECT_FALSE(AttenuationTable().covers("a", "b"));
  EXPECT_FALSE(distances->covers("a", "c"));
}

TEST(ReceiverFigures, SensitivityNoiseAndCaptureByDataRate) {
  struct Case {
    unsigned kbps;
    double sensitivity, noiseFloor, capture;
  } const cases[] = {
      {250, -94, -104, 7},
      {1000, -85, -104, 12},
      {2000, -82, -100.9897, 11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sensitivityDbm(c.kbps), c.sensitivity) << c.kbps;
    EXPECT_NEAR(noiseFloorDbm(c.kbps), c.noiseFloor, 1e-4) << c.kbps;
    EXPECT_EQ(captureRatioDb(c.kbps), c.capture) << c.kbps;
  }
  EXPECT_THROW(sensitivityDbm(500), std::invalid_argument);
}

TEST(ReceiverFigures, SelectivityFollowsTable9AndHoldsBetweenItsOffsets) {
  struct Case {
    unsigned kbps, offsetMhz;
    double db;
  } const cases[] = {
      {250, 0, 7},     {250, 1, -12},   {250, 2, -34},   {250, 3, -39},   {250, 6, -39},
      {250, 7, -50},   {250, 25, -50},  {250, 26, -60},  {250, 80, -60},  {1000, 0, 12},
      {1000, 1, 8},    {1000, 2, -21},  {1000, 3, -30},  {1000, 5, -30},  {1000, 7, -40},
      {1000, 26, -50}, {2000, 0, 11},   {2000, 1, 11},   {2000, 2, 4},    {2000, 4, -18},
      {2000, 6, -24},  {2000, 12, -24}, {2000, 13, -40}, {2000, 37, -48},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectivityDb(c.kbps, c.offsetMhz), c.db)
        << c.kbps << " kbit/s, " << c.offsetMhz << " MHz";
  }
}

TEST(BitErrorRate, CalibratedToTheSensitivityAndFallingAboveIt) {
  for (const unsigned kbps : {250u, 1000u, 2000u}) {
    const double snrAtSensitivity = sensitivityDbm(kbps) - noiseFloorDbm(kbps);
    EXPECT_NEAR(bitErrorRate(kbps, snrAtSensitivity), 1e-3, 1e-12) << kbps;
    // The fitted k lies below the ideal demodulator's 1/2: an implementation loss.
    EXPECT_GT(bitErrorCurveK(kbps), 0.0);
    EXPECT_LT(bitErrorCurveK(kbps), 0.5);
    // 3 dB better: Eb/N0 doubles, BER = 1/2 (2e-3)^2.
    EXPECT_NEAR(bitErrorRate(kbps, snrAtSensitivity + 10 * std::log10(2.0)), 2e-6, 1e-9);
    EXPECT_LT(bitErrorRate(kbps, snrAtSensitivity + 20), 1e-40);
    EXPECT_NEAR(bitErrorRate(kbps, -60), 0.5, 1e-3);
  }
}

TEST(ChannelQuality, CaptureAtTheRatioOfTable9WithTheInterferersSelectivity) {
  struct Case {
    unsigned kbps;
    double signalDbm;
    std::vector<Interferer> interferers;
    double ci;
    bool captured;
  } const cases[] = {
      {250, -60, {}, std::numeric_limits<double>::infinity(), true},
      {250, -60, {{-67.5, 0}}, 7.5, true},
      {250, -60, {{-66.5, 0}}, 6.5, false},
      {1000, -60, {{-72.5, 0}}, 12.5, true},
      {1000, -60, {{-71.5, 0}}, 11.5, false},
      {2000, -60, {{-71.5, 0}}, 11.5, true},
      // One channel away at 250 kbit/s the interferer may be 12 dB stronger.
      {250, -60, {{-48.5, 1}}, 7.5, true},
      {250, -60, {{-47.5, 1}}, 6.5, false},
      // Two interferers each 10 dB down add up to 7 dB down.
      {250, -60, {{-70, 0}, {-70, 0}}, 6.9897, false},
  };
  for (const auto& c : cases) {
    const ChannelQuality q = assessChannel(c.kbps, c.signalDbm, c.interferers);
    if (std::isinf(c.ci)) {
      EXPECT_EQ(q.carrierToInterferenceDb, c.ci);
    } else {
      EXPECT_NEAR(q.carrierToInterferenceDb, c.ci, 1e-3) << c.kbps << " " << c.ci;
    }
    EXPECT_EQ(q.captured, c.captured) << c.kbps << " " << c.ci;
    if (!c.captured) {
      EXPECT_EQ(q.bitErrorRate, 0.5);
    }
  }
  // A strong signal at exactly the capture ratio has the datasheet's 0.1 %,
  // as a signal at the sensitivity with no interferer does.
  for (const unsigned kbps : {250u, 1000u, 2000u}) {
    const Interferer atRatio{-40 - captureRatioDb(kbps), 0};
    EXPECT_NEAR(assessChannel(kbps, -40, {&atRatio, 1}).bitErrorRate, 1e-3, 2e-5) << kbps;
    EXPECT_NEAR(assessChannel(kbps, sensitivityDbm(kbps), {}).bitErrorRate, 1e-3, 1e-12);
  }
}

TEST(BitErrorDraw, ErrorsComeAtTheRateAndFromTheSeed) {
  for (const double ber : {1e-3, 0.02, 0.5}) {
    BitErrorDraw draw(7);
    std::vector<std::uint64_t> errors;
    constexpr std::uint64_t kBits = 2'000'000;
    draw.draw(0, kBits, ber, errors);
    const double expected = ber * kBits;
    EXPECT_NEAR(static_cast<double>(errors.size()), expected, 5 * std::sqrt(expected)) << ber;
    EXPECT_TRUE(std::is_sorted(errors.begin(), errors.end()));
    EXPECT_LT(errors.back(), kBits);
  }
  std::vector<std::uint64_t> a, b, none;
  BitErrorDraw one(3), same(3);
  one.draw(100, 300, 0.01, a);
  same.draw(100, 300, 0.01, b);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](auto bit) { return bit >= 100 && bit < 400; }));
  one.draw(0, 1000, 0.0, none);
  EXPECT_TRUE(none.empty());
}

// The bursts are on for the duty cycle's share of a long run, and the same
// whatever stretches they are asked for: a stretch across block boundaries
// in one piece or in many gives the same bursts.
TEST(WifiSource, OnForItsDutyCycleAndTheSameHoweverItIsAsked) {
  for (const double duty : {0.1, 0.5, 0.9}) {
    SCOPED_TRACE(duty);
    const WifiSource wifi("w", 6, 20, duty, 1'000'000'000, WifiSource::seedFor(1, "w"));  // 1 ms
    const Picoseconds run = 100 * kSecond;
    Picoseconds on = 0;
    for (const TimeSpan& s : wifi.onDuring(0, run)) on += s.to - s.from;
    EXPECT_NEAR(static_cast<double>(on) / static_cast<double>(run), duty, 0.01);

    const Picoseconds from = 123'456'789, to = from + 3 * 64 * 1'000'000'000ULL;  // 3 blocks
    const std::vector<TimeSpan> whole = wifi.onDuring(from, to);
    std::vector<TimeSpan> pieces;
    for (Picoseconds t = from; t < to; t += 700'000'000) {  // 0.7 ms at a time, newest first
      const auto part =
          wifi.onDuring(to - std::min(to - from, t - from + 700'000'000), to - (t - from));
      pieces.insert(pieces.begin(), part.begin(), part.end());
    }
    // Joined where a piece ended inside a burst.
    std::vector<TimeSpan> joined;
    for (const TimeSpan& s : pieces) {
      if (!joined.empty() && joined.back().to == s.from) {
        joined.back().to = s.to;
      } else {
        joined.push_back(s);
      }
    }
    ASSERT_EQ(joined.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(joined[i].from, whole[i].from);
      EXPECT_EQ(joined[i].to, whole[i].to);
    }
  }
}

// What of each source falls in a 1 MHz receiver on 2460 MHz (2 MHz at 2 Mbit/s).
TEST(InterferenceSource, TheShareInTheReceiversChannel) {
  struct Case {
    const InterferenceSource* source;
    unsigned kbps;
    double coChannelDbm;  // of 0 dBm at the receiver
  };
  const WifiSource ch9("w9", 9, 0, 1, 1, 1), ch11("w11", 11, 0, 1, 1, 1),
      ch13("w13", 13, 0, 1, 1, 1), ch1("w1", 1, 0, 1, 1, 1);
  const CarrierSource on("c0", 2460, 0), near("c1", 2461.5, 0), far("c10", 2470, 0);
  const double spread = -10 * std::log10(22.0);  // -13.4 dB in 1 MHz
  const Case cases[] = {
      {&ch11, 250, spread},                   // 2 MHz off centre
      {&ch9, 250, spread},                    // 8 MHz
      {&ch13, 250, spread - 30},              // 12 MHz: the mask's first step
      {&ch1, 250, spread - 50},               // 48 MHz
      {&ch11, 2000, -10 * std::log10(11.0)},  // 2 MHz of the 22
      {&on, 250, 0},                          // co-channel
      {&near, 250, -12 - 7},                  // 1.5 MHz: the 1 MHz figure
      {&far, 250, -50 - 7},                   // Table 9 beyond 6 MHz
      {&far, 1000, -40 - 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source->description() << " at " << c.kbps);
    EXPECT_NEAR(c.source->coChannelDbm(0, 2460, c.kbps), c.coChannelDbm, 1e-9);
  }
}

}  // namespace
}  // namespace vboard::rf
