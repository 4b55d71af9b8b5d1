// The received power detector (RPD, register 0x09 bit 0) on an air with a
// path loss model: whether the power in the receiver's channel stayed above
// -64 dBm for the last 40 us (datasheet section 6.4: the internal signal is
// filtered, a signal must be present 40 us before RPD goes high). Every
// signal counts: other nodes' packets on any channel and the air's carriers
// and Wi-Fi, each weighed by what of it falls in the channel, as the
// demodulator weighs interference (co-channel: its whole power).
//
// When the register follows it and when it holds a value (latched by a valid
// packet or at the end of a receive period) is the chip's business; this
// only answers what the detector sees at an instant.
#pragma once

#include <string>
#include <vector>

#include "vboard/core/time.h"
#include "vboard/radio/air.h"

namespace vboard::radio {

class PowerDetector {
 public:
  static constexpr double kThresholdDbm = -64.0;
  static constexpr Picoseconds kFilterTime = 40 * kMicrosecond;  // Tdelay_AGC

  // `radio` names the receiver on `air`.
  PowerDetector(const Air& air, const std::string& radio) : air_(air), radio_(radio) {}

  // A packet reaches the radio with this power, from its start to its end.
  void signal(const Transmission& packet, double powerDbm);

  // Whether the detector is high at `t` for a receiver on `channel` at
  // `rateKbps` that has been in RX mode since `since`: above the threshold
  // throughout the 40 us before `t`, all of them in RX.
  bool high(Picoseconds t, Picoseconds since, unsigned channel, unsigned rateKbps) const;

 private:
  struct Signal {
    Picoseconds start, end;
    double powerDbm;
    unsigned channel;
  };
  // The power in the channel over [from, to), the same throughout.
  double channelMilliwatts(Picoseconds from, Picoseconds to, const std::vector<AmbientSignal>& on,
                           unsigned channel, unsigned rateKbps) const;

  const Air& air_;
  const std::string& radio_;
  std::vector<Signal> recent_;  // those that may still count: ended within 40 us
};

}  // namespace vboard::radio
