// A stand-in for a broken module: an SPI slave that answers every byte with
// seeded random data, STATUS and register reads included, and ignores what
// it is sent. The firmware must survive any answer without hanging beyond
// its poll budget.
#pragma once

#include <cstdint>
#include <random>

#include "vboard/core/net.h"
#include "vboard/core/spi_slave_port.h"

namespace vboard {

class NoiseSlave final : private SpiSlave {
 public:
  NoiseSlave(std::uint64_t seed, Net& csn, Net& sck, Net& mosi, Net& miso);

  std::uint64_t bytesAnswered() const { return bytes_; }

 private:
  std::uint8_t selected(Picoseconds t) override;
  std::uint8_t byteDone(std::uint8_t mosi, std::uint8_t miso, Picoseconds t) override;
  void deselected(unsigned, Picoseconds) override {}
  std::uint8_t nextByte();

  std::mt19937_64 random_;
  std::uint64_t bytes_ = 0;
  SpiSlavePort port_;
};

}  // namespace vboard
