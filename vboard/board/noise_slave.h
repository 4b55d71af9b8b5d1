// A stand-in for a broken module: an SPI slave that answers every byte with
// seeded random data, STATUS and register reads included, and ignores what
// it is sent. The firmware must survive any answer without hanging beyond
// its poll budget.
#pragma once

#include <cstdint>
#include <random>

#include "vboard/core/net.h"

namespace vboard {

class NoiseSlave {
 public:
  NoiseSlave(std::uint64_t seed, Net& csn, Net& sck, Net& miso);
  NoiseSlave(const NoiseSlave&) = delete;
  NoiseSlave& operator=(const NoiseSlave&) = delete;

  std::uint64_t bytesAnswered() const { return bytes_; }

 private:
  void nextByte();
  void driveBit(Picoseconds t);

  std::mt19937_64 random_;
  Net::Driver& miso_;
  bool selected_ = false;
  bool sck_ = false;
  unsigned bit_ = 0;
  std::uint8_t byte_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace vboard
