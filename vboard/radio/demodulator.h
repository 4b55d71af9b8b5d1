// One receiver's demodulator on an air with a path loss model: every signal
// that reaches the radio (at its power there, whatever the radio is doing),
// the one packet it is locked on, and that packet's bit errors, drawn stretch
// by stretch as the signals around it come and go.
//
// Each stretch is judged against its overlapping signals on any channel,
// weighed by the receiver's selectivity (rf::assessChannel): below the
// capture ratio the other signal takes over and the stretch's bits are the
// other packet's, in effect random; above it they come out wrong at the bit
// error rate of the signal against noise plus interference. The air's
// sources that are not packets (carriers, Wi-Fi bursts) count too: a stretch
// is cut where one comes or goes, and each is weighed by what of its power
// falls in the receiver's channel.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/time.h"
#include "vboard/radio/air.h"
#include "vboard/rf/bit_errors.h"

namespace vboard::radio {

// The locked packet as demodulated.
struct Demodulation {
  std::vector<std::uint64_t> errors;  // flipped bits, from the first preamble bit
  bool captured = true;               // every stretch at or above the capture ratio
  // The worst stretch against what overlapped it, and its strongest signal.
  double carrierToInterferenceDb = std::numeric_limits<double>::infinity();
  std::string interfererFrom;
  std::uint64_t interfererId = 0;
  // When that signal is not a packet: what it is ("Wi-Fi channel 11").
  std::string interfererDescription;
};

class Demodulator {
 public:
  // `radio` names the receiver on `air`, for the sources that are not packets.
  Demodulator(std::uint64_t seed, const Air& air, const std::string& radio)
      : draw_(seed), air_(air), radio_(radio) {}

  // A packet reaches the radio at its start, with this power here (a second
  // call for the same packet changes nothing).
  void signalStarts(const Transmission& packet, double powerDbm);
  // The packet ends; when it is the locked one, what was demodulated.
  std::optional<Demodulation> signalEnds(const Transmission& packet);

  // From `packet`'s start, the demodulator follows it (and no other) to its end.
  void lock(const Transmission& packet, double powerDbm);
  const Transmission* locked() const { return lock_ ? lock_->packet : nullptr; }

  // For bits a receiver reads past the end of what was sent.
  bool noiseBit() { return draw_.coin(); }

 private:
  struct Present {
    const Transmission* packet;
    double powerDbm;
  };
  struct Lock {
    const Transmission* packet;
    double powerDbm;
    Picoseconds stretchStart;
    Demodulation result;
  };
  // Judges the locked packet from its stretch's start to `t` against the
  // signals present meanwhile, and starts the next stretch at `t`.
  void closeStretch(Picoseconds t);
  // Judges [from, to), with the same signals present throughout.
  void judge(Picoseconds from, Picoseconds to, const std::vector<AmbientSignal>& ambient);
  std::uint64_t bitAt(Picoseconds t) const;

  std::vector<Present> present_;
  std::optional<Lock> lock_;
  rf::BitErrorDraw draw_;
  const Air& air_;
  const std::string& radio_;
};

}  // namespace vboard::radio
