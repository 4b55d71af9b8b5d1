// What an nRF24L01+ receiver can hear, from its datasheet (v1.0)
// and textbook radio facts: sensitivity (Table 7), selectivity against
// another nRF24L01+ (Table 9), the thermal noise in its channel, and the bit
// error rate of its GFSK demodulator.
//
// Data rates are in kbit/s: 250, 1000 or 2000; any other throws
// std::invalid_argument.
#pragma once

namespace vboard::rf {

// Table 7: the input level at 0.1 % bit error rate.
double sensitivityDbm(unsigned rateKbps);
inline constexpr double kBitErrorRateAtSensitivity = 1e-3;

// The channel a receiver listens through (section 6.3): under 1 MHz at 250
// kbit/s and 1 Mbit/s, under 2 MHz at 2 Mbit/s. Taken as the noise bandwidth.
double channelBandwidthHz(unsigned rateKbps);

// The datasheet gives no noise figure; 10 dB is a usual figure for a
// low-cost integrated 2.4 GHz CMOS receiver. It only weighs noise against
// interference: the bit error curve is calibrated on the sensitivity.
inline constexpr double kNoiseFigureDb = 10.0;
// Thermal noise at 290 K.
inline constexpr double kThermalNoiseDbmPerHz = -174.0;

// -174 dBm/Hz + 10 log10(bandwidth) + noise figure: -104 dBm in 1 MHz,
// -101 dBm in 2 MHz.
double noiseFloorDbm(unsigned rateKbps);

// Table 9 (interferer: an nRF24L01+ with the same modulation): the carrier to
// interference ratio in dB at which the wanted packet still has 0.1 % bit
// error rate, with the interferer `offsetMhz` away. Positive: the wanted
// signal must be that much stronger; negative: the interferer may be that
// much stronger. Between the offsets the table gives, the figure of the
// nearest smaller offset holds (never better than measured): 1 MHz at 2
// Mbit/s counts as co-channel, 4-6 MHz at 1 Mbit/s as the 3rd adjacent.
double selectivityDb(unsigned rateKbps, unsigned offsetMhz);
// Its co-channel figure: 7 dB at 250 kbit/s, 12 dB at 1 Mbit/s, 11 dB at 2.
inline double captureRatioDb(unsigned rateKbps) { return selectivityDb(rateKbps, 0); }

// Eb/N0 (as a factor, not dB) of a signal `snrDb` above the noise in the
// channel bandwidth: the bit's energy against the noise density.
double ebOverN0(unsigned rateKbps, double snrDb);

// Non-coherent binary FSK, the textbook form (Proakis, Digital
// Communications, 5th ed., section 4.5): BER = 1/2 exp(-k Eb/N0), k = 1/2 for
// an ideal demodulator. The chip's k is fitted per data rate so that the curve
// gives 0.1 % at the datasheet's sensitivity over the noise floor above; the
// fitted k lies below 1/2 by the chip's implementation loss. `snrDb` is the
// signal against noise plus interference in the channel.
double bitErrorRate(unsigned rateKbps, double snrDb);
// The fitted k of that curve.
double bitErrorCurveK(unsigned rateKbps);

}  // namespace vboard::rf
