// Sources on the air that are not nRF24 packets: a continuous carrier, and a
// Wi-Fi-like transmitter that sends bursts on a 22 MHz wide 802.11 channel.
// Each is a pure function of time (the bursts come from a seeded schedule),
// so any radio can ask what was on over any stretch, in any order, without
// anything on a clock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/time.h"

namespace vboard::rf {

// [from, to)
struct TimeSpan {
  Picoseconds from = 0;
  Picoseconds to = 0;
};

class InterferenceSource {
 public:
  InterferenceSource(std::string name, double powerDbm)
      : name_(std::move(name)), powerDbm_(powerDbm) {}
  virtual ~InterferenceSource() = default;

  // Its name places it for the path loss, as a radio's does.
  const std::string& name() const { return name_; }
  double powerDbm() const { return powerDbm_; }
  // What it is, for a reception's explanation: "Wi-Fi channel 11".
  virtual std::string description() const = 0;

  // Of `dbm` (its power as it reaches a receiver listening on `receiverMhz`
  // at `rateKbps`), the power on the receiver's channel that harms a packet
  // as it does: compared with the co-channel capture ratio.
  virtual double coChannelDbm(double dbm, double receiverMhz, unsigned rateKbps) const = 0;

  // It is on only within [from, to) (without: always).
  void setActive(Picoseconds from, Picoseconds to) { active_ = TimeSpan{from, to}; }
  // The stretches of [from, to) during which it is on, in time order, apart
  // from one another.
  std::vector<TimeSpan> onDuring(Picoseconds from, Picoseconds to) const;

 protected:
  // Its own stretches on within [from, to), in time order, apart.
  virtual std::vector<TimeSpan> bursts(Picoseconds from, Picoseconds to) const = 0;

 private:
  std::string name_;
  double powerDbm_;
  std::optional<TimeSpan> active_;
};

// An unmodulated carrier: all its power on one frequency. A receiver weighs
// it as it weighs another nRF24L01+ at that offset (Table 9), the offset
// rounded down to whole MHz as the table's steps are.
class CarrierSource final : public InterferenceSource {
 public:
  // Throws std::invalid_argument for a frequency outside 2300-2600 MHz.
  CarrierSource(std::string name, double frequencyMhz, double powerDbm);
  double frequencyMhz() const { return frequencyMhz_; }
  std::string description() const override;
  double coChannelDbm(double dbm, double receiverMhz, unsigned rateKbps) const override;

 protected:
  std::vector<TimeSpan> bursts(Picoseconds from, Picoseconds to) const override;

 private:
  double frequencyMhz_;
};

// An 802.11b transmitter on channel k (1-13, centred on 2412 + 5 (k - 1) MHz,
// 22 MHz wide): its power spread evenly over the 22 MHz, so a receiver of
// bandwidth B under it gets P - 10 log10(22 MHz / B); beyond 11 MHz from the
// centre the HR/DSSS (802.11b) transmit spectrum mask of IEEE 802.11: -30 dBr
// from 11 to 22 MHz off centre, -50 dBr beyond.
//
// It sends bursts of a fixed length whose starts form a Poisson process:
// each burst is independent of the others, bursts that meet make one longer
// stretch on air, and the rate is set so that the long-run fraction of time
// on is the duty cycle: 1 - exp(-rate * burst) = duty. So a packet of
// airtime A is clear of every burst with probability (1 - duty)^((A + burst)
// / burst). The starts are drawn per block of 64 bursts' length from a
// sequence seeded by the seed and the block's number: any stretch of time is
// found without drawing what came before it.
class WifiSource final : public InterferenceSource {
 public:
  static constexpr double kChannelWidthMhz = 22.0;
  static double centreMhz(unsigned channel) { return 2412.0 + 5.0 * (channel - 1); }
  // The seed of a source by the world's seed and its name.
  static std::uint64_t seedFor(std::uint64_t worldSeed, const std::string& name);

  // Throws std::invalid_argument for a channel outside 1-13, a duty cycle
  // outside 0-1 or an empty burst.
  WifiSource(std::string name, unsigned channel, double powerDbm, double duty, Picoseconds burst,
             std::uint64_t seed);
  unsigned channel() const { return channel_; }
  double duty() const { return duty_; }
  Picoseconds burst() const { return burst_; }
  std::string description() const override;
  double coChannelDbm(double dbm, double receiverMhz, unsigned rateKbps) const override;
  // The mask in dBr at `offsetMhz` from the centre.
  static double spectrumMaskDb(double offsetMhz);

 protected:
  std::vector<TimeSpan> bursts(Picoseconds from, Picoseconds to) const override;

 private:
  // The burst starts of block `block`, in order.
  const std::vector<Picoseconds>& startsIn(std::uint64_t block) const;

  unsigned channel_;
  double duty_;
  Picoseconds burst_;
  std::uint64_t seed_;
  Picoseconds block_;
  double meanGapPs_ = 0;  // between burst starts
  // The last blocks asked for: each radio asks about the same few instants.
  mutable std::map<std::uint64_t, std::vector<Picoseconds>> cache_;
};

}  // namespace vboard::rf
