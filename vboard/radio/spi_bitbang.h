// A bit-level SPI master on nets: drives CSN, SCK and MOSI with timestamps and
// samples MISO, in any of the four SPI modes at a chosen SCK rate. The
// receiving node's controller uses it to talk to its chip; tests use it to
// talk to a chip the way a microcontroller would, without any firmware.
//
// Edges are emitted at once, stamped with their own times from `start` on, so
// a transfer may run ahead of the clock by its own length.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/net.h"
#include "vboard/core/time.h"

namespace vboard::radio {

class SpiBitBanger {
 public:
  struct Result {
    std::vector<std::uint8_t> miso;
    Picoseconds end = 0;  // CSN back high
  };

  // Drives CSN high, SCK to its idle level and MOSI low at `now`.
  SpiBitBanger(const std::string& who, Net& csn, Net& sck, Net& mosi, Net& miso, Picoseconds now,
               std::uint64_t sckHz = 8'000'000, unsigned mode = 0);

  void setClock(std::uint64_t hz) { sckHz_ = hz; }
  std::uint64_t clockHz() const { return sckHz_; }
  // 0..3: bit 1 = clock polarity (idle high), bit 0 = phase (sample on the second edge).
  void setMode(unsigned mode) { mode_ = mode & 3; }
  unsigned mode() const { return mode_; }
  Picoseconds halfPeriod() const;

  // One CSN-framed transaction: CSN falls at `start`, the first clock edge
  // comes half a period later, CSN rises half a period after the last edge.
  Result transfer(const std::vector<std::uint8_t>& mosi, Picoseconds start);

  // Pieces for unusual sequences (a command cut short, two frames in one).
  void select(Picoseconds t);
  void deselect(Picoseconds t);
  // Shifts one byte from `t`; returns the byte read and the time after it.
  std::pair<std::uint8_t, Picoseconds> shiftByte(std::uint8_t out, Picoseconds t,
                                                 unsigned bits = 8);

 private:
  bool idleLevel() const { return (mode_ & 2) != 0; }

  Net::Driver& csn_;
  Net::Driver& sck_;
  Net::Driver& mosi_;
  Net& miso_;
  std::uint64_t sckHz_;
  unsigned mode_;
};

}  // namespace vboard::radio
