#include "vboard/board/noise_slave.h"

namespace vboard {

NoiseSlave::NoiseSlave(std::uint64_t seed, Net& csn, Net& sck, Net& miso)
    : random_(seed), miso_(miso.addDriver("noise MISO")), sck_(sck.level()) {
  // Mode 0 like the chip: the first bit is out when CSN falls, the next one
  // on each falling SCK edge; MISO is released while CSN is high.
  csn.onChange([this](bool level, Picoseconds t) {
    selected_ = !level;
    if (!selected_) {
      miso_.release(t);
      return;
    }
    nextByte();
    driveBit(t);
  });
  sck.onChange([this](bool level, Picoseconds t) {
    if (level == sck_) return;
    sck_ = level;
    if (!selected_) return;
    if (level) {
      if (++bit_ == 8) nextByte();
    } else {
      driveBit(t);
    }
  });
}

void NoiseSlave::nextByte() {
  // Driven from the next falling edge, so the master's sample of the last
  // bit on the rising edge is never disturbed.
  byte_ = static_cast<std::uint8_t>(random_());
  bit_ = 0;
  ++bytes_;
}

void NoiseSlave::driveBit(Picoseconds t) {
  if (bit_ < 8) miso_.drive(((byte_ >> (7 - bit_)) & 1) != 0, t);
}

}  // namespace vboard
