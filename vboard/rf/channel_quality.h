// What a receiver makes of a wanted signal while other signals share the
// band: whether it keeps the packet (capture) and at what bit error rate.
#pragma once

#include <span>

namespace vboard::rf {

// A signal other than the wanted one, as it arrives.
struct Interferer {
  double powerDbm;
  unsigned offsetMhz;  // from the receiver's channel
};

struct ChannelQuality {
  // The wanted signal against the interferers, each counted as the co-channel
  // signal its selectivity makes it: an interferer one adjacent channel away
  // at 250 kbit/s counts 19 dB less (-12 dBc against the 7 dB co-channel
  // ratio). Infinite with no interferer.
  double carrierToInterferenceDb;
  // At or above the capture ratio: the demodulator stays with the wanted
  // packet. Below, the other signal takes over and the bits are not the
  // wanted packet's.
  bool captured;
  // Against noise plus interference, where interference at the capture
  // ratio counts as much as noise at the sensitivity: both give the
  // datasheet's 0.1 % bit error rate.
  double snrDb;
  // From the bit error curve when captured; 1/2 (the bits are someone
  // else's) when not.
  double bitErrorRate;
};

ChannelQuality assessChannel(unsigned rateKbps, double signalDbm,
                             std::span<const Interferer> interferers);

// The power on the receiver's own channel that would harm the wanted packet
// as much as `i` does: its power weighed by the selectivity at its offset,
// less the co-channel ratio (a co-channel interferer counts at its power).
double coChannelDbm(unsigned rateKbps, const Interferer& i);

// The same judgement with the interference already summed, in milliwatts,
// as the co-channel power it amounts to (0: none).
ChannelQuality assessChannel(unsigned rateKbps, double signalDbm, double coChannelMilliwatts);

}  // namespace vboard::rf
