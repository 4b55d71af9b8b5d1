/*
 * Judges a wanted signal against the band's other signals: each interferer is weighted by the
 * selectivity at its offset into the co-channel power it amounts to, the milliwatts are summed,
 * and the sum decides capture against the capture ratio and, added to the noise floor, the SNR
 * that gives the bit error rate.
 */
#include "vboard/rf/channel_quality.h"

#include <limits>

#include "vboard/rf/power.h"
#include "vboard/rf/receiver_figures.h"

namespace vboard::rf {

double coChannelDbm(unsigned rateKbps, const Interferer& i) {
  return i.powerDbm + selectivityDb(rateKbps, i.offsetMhz) - captureRatioDb(rateKbps);
}

ChannelQuality assessChannel(unsigned rateKbps, double signalDbm,
                             std::span<const Interferer> interferers) {
  double coChannelMw = 0.0;
  for (const auto& i : interferers) coChannelMw += dbmToMilliwatts(coChannelDbm(rateKbps, i));
  return assessChannel(rateKbps, signalDbm, coChannelMw);
}

ChannelQuality assessChannel(unsigned rateKbps, double signalDbm, double coChannelMw) {
  const double capture = captureRatioDb(rateKbps);
  ChannelQuality q{};
  q.carrierToInterferenceDb = coChannelMw > 0.0 ? signalDbm - milliwattsToDbm(coChannelMw)
                                                : std::numeric_limits<double>::infinity();
  q.captured = q.carrierToInterferenceDb >= capture;
  const double noiseMw = dbmToMilliwatts(noiseFloorDbm(rateKbps));
  const double snrAtSensitivityDb = sensitivityDbm(rateKbps) - noiseFloorDbm(rateKbps);
  // Scales interference so that a carrier-to-interference ratio exactly at the capture ratio
  // yields the same SNR as a signal at the sensitivity over bare noise: the factor is the capture
  // ratio less the sensitivity SNR, in dB.
  const double interferenceAsNoiseMw = coChannelMw * dbToFactor(capture - snrAtSensitivityDb);
  q.snrDb = signalDbm - milliwattsToDbm(noiseMw + interferenceAsNoiseMw);
  q.bitErrorRate = q.captured ? bitErrorRate(rateKbps, q.snrDb) : 0.5;
  return q;
}

}  // namespace vboard::rf
