/*
 * Turns the chip's datasheet figures, keyed by data rate, into sensitivity, noise floor,
 * selectivity and a bit error curve. Each public function passes the rate through rateOf first, so
 * an unsupported rate throws before any figure is used; the curve chains sensitivity, noise floor
 * and ebOverN0 to fit its exponent.
 */
#include "vboard/rf/receiver_figures.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "vboard/rf/power.h"

namespace vboard::rf {

namespace {

enum class Rate { k250, k1000, k2000 };

// Only the three exact rates map to a Rate; 500 or 1001 throws.
Rate rateOf(unsigned rateKbps) {
  switch (rateKbps) {
    case 250:
      return Rate::k250;
    case 1000:
      return Rate::k1000;
    case 2000:
      return Rate::k2000;
    default:
      throw std::invalid_argument("no nRF24L01+ data rate of " + std::to_string(rateKbps) +
                                  " kbit/s (250, 1000 or 2000)");
  }
}

struct SelectivityStep {
  unsigned fromMhz;  // the figure holds from this offset on
  double db;
};

}  // namespace

double sensitivityDbm(unsigned rateKbps) {
  switch (rateOf(rateKbps)) {
    case Rate::k250:
      return -94.0;
    case Rate::k1000:
      return -85.0;
    case Rate::k2000:
      return -82.0;
  }
  return 0.0;
}

double channelBandwidthHz(unsigned rateKbps) { return rateOf(rateKbps) == Rate::k2000 ? 2e6 : 1e6; }

// At 1000 kbit/s: -174 + 10 log10(1e6) + 10 = -174 + 60 + 10 = -104 dBm.
double noiseFloorDbm(unsigned rateKbps) {
  return kThermalNoiseDbmPerHz + 10.0 * std::log10(channelBandwidthHz(rateKbps)) + kNoiseFigureDb;
}

double selectivityDb(unsigned rateKbps, unsigned offsetMhz) {
  // Table 9; "f > 12 MHz" starts at 13 MHz, and so on.
  static constexpr SelectivityStep k2000[] = {{0, 11},  {2, 4},    {4, -18},
                                              {6, -24}, {13, -40}, {37, -48}};
  static constexpr SelectivityStep k1000[] = {{0, 12},  {1, 8},   {2, -21},
                                              {3, -30}, {7, -40}, {26, -50}};
  static constexpr SelectivityStep k250[] = {{0, 7},   {1, -12}, {2, -34},
                                             {3, -39}, {7, -50}, {26, -60}};
  // Keeps the last step whose start is at or below the offset, relying on fromMhz ascending: at
  // 1000 kbit/s, 5 MHz passes the steps from 0, 1, 2 and 3 and gives -30 dB.
  const auto pick = [offsetMhz](const auto& steps) {
    double db = steps[0].db;
    for (const auto& step : steps) {
      if (offsetMhz >= step.fromMhz) db = step.db;
    }
    return db;
  };
  switch (rateOf(rateKbps)) {
    case Rate::k250:
      return pick(k250);
    case Rate::k1000:
      return pick(k1000);
    case Rate::k2000:
      return pick(k2000);
  }
  return 0.0;
}

// At 250 kbit/s in a 1 MHz channel, B/Rb is 1e6 / 250e3 = 4, so Eb/N0 is 4 times S/N; at the other
// two rates B/Rb is 1 and Eb/N0 equals S/N.
double ebOverN0(unsigned rateKbps, double snrDb) {
  // Eb/N0 = S/N * B/Rb.
  return dbToFactor(snrDb) * channelBandwidthHz(rateKbps) / (rateKbps * 1000.0);
}

// At 1000 kbit/s the SNR at sensitivity is -85 - (-104) = 19 dB, a factor of about 79.4, so k =
// ln(500) / 79.4 ≈ 0.078, and bitErrorRate at that SNR gives 0.5 / 500 = 0.1 %.
double bitErrorCurveK(unsigned rateKbps) {
  const double atSensitivity =
      ebOverN0(rateKbps, sensitivityDbm(rateKbps) - noiseFloorDbm(rateKbps));
  return std::log(0.5 / kBitErrorRateAtSensitivity) / atSensitivity;
}

double bitErrorRate(unsigned rateKbps, double snrDb) {
  return 0.5 * std::exp(-bitErrorCurveK(rateKbps) * ebOverN0(rateKbps, snrDb));
}

}  // namespace vboard::rf
