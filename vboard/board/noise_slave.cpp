/*
 * Answers each SPI transaction with seeded random bytes: one when the chip is selected and one
 * after every byte clocked, whatever the master sent.
 */
#include "vboard/board/noise_slave.h"

namespace vboard {

NoiseSlave::NoiseSlave(std::uint64_t seed, Net& csn, Net& sck, Net& mosi, Net& miso)
    : random_(seed), port_(*this, csn, sck, mosi, miso, &miso.addDriver("noise MISO")) {}

std::uint8_t NoiseSlave::selected(Picoseconds) { return nextByte(); }

std::uint8_t NoiseSlave::byteDone(std::uint8_t, std::uint8_t, Picoseconds) { return nextByte(); }

std::uint8_t NoiseSlave::nextByte() {
  ++bytes_;
  return static_cast<std::uint8_t>(random_());
}

}  // namespace vboard
