// One receiver's demodulator on an air with a path loss model: every signal
// that reaches the radio (at its power there, whatever the radio is doing),
// the one packet it is locked on, and that packet's bit errors, drawn stretch
// by stretch as the signals around it come and go.
//
// Each stretch is judged against its overlapping signals on any channel,
// weighed by the receiver's selectivity (rf::assessChannel): below the
// capture ratio the other signal takes over and the stretch's bits are the
// other packet's, in effect random; above it they come out wrong at the bit
// error rate of the signal against noise plus interference.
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
};

class Demodulator {
 public:
  explicit Demodulator(std::uint64_t seed) : draw_(seed) {}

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
  std::uint64_t bitAt(Picoseconds t) const;

  std::vector<Present> present_;
  std::optional<Lock> lock_;
  rf::BitErrorDraw draw_;
};

}  // namespace vboard::radio
