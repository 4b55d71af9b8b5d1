// A bit-level SPI master on nets: drives CSN, SCK and MOSI and samples MISO,
// in any of the four SPI modes at a chosen SCK rate. Every edge is an event
// of the virtual clock, so slaves, monitors and the trace see each bit when
// it happens. The receiving node's controller talks to its chip with it;
// tests use it to talk to a chip the way a microcontroller would.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/time.h"
#include "vboard/core/timer.h"

namespace vboard {

class SpiBitMaster {
 public:
  // Runs at CSN's rise with the bytes read (a byte cut short: its bits so far).
  using Done = std::function<void(const std::vector<std::uint8_t>& miso, Picoseconds end)>;

  // Drives CSN high, SCK to its idle level and MOSI low at the clock's now.
  SpiBitMaster(VirtualClock& clock, const std::string& who, Net& csn, Net& sck, Net& mosi,
               Net& miso, std::uint64_t sckHz = 8'000'000, unsigned mode = 0);

  void setClock(std::uint64_t hz) { sckHz_ = hz; }
  std::uint64_t clockHz() const { return sckHz_; }
  // 0..3: bit 1 = clock polarity (idle high), bit 0 = phase (sample on the second edge).
  void setMode(unsigned mode) { mode_ = mode & 3; }
  unsigned mode() const { return mode_; }
  Picoseconds halfPeriod() const;
  // From CSN's fall to its rise, for `bytes` bytes of which the last has `lastBits` bits.
  Picoseconds duration(std::size_t bytes, unsigned lastBits = 8) const;

  // One CSN-framed transaction: CSN falls at `start` (not before now), the
  // first clock edge comes half a period later, CSN rises half a period after
  // the last edge; `lastBits` below 8 cuts the last byte short. Returns the
  // time CSN rises. One transaction at a time: busy() until then.
  Picoseconds transfer(std::vector<std::uint8_t> mosi, Picoseconds start, Done done = {},
                       unsigned lastBits = 8);
  bool busy() const { return busy_; }

 private:
  bool idleLevel() const { return (mode_ & 2) != 0; }
  unsigned bitsTotal() const;
  bool outBit(unsigned index) const;
  void begin();
  void halfStep();
  void sample();

  VirtualClock& clock_;
  Net::Driver& csn_;
  Net::Driver& sck_;
  Net::Driver& mosi_;
  Net& miso_;
  std::uint64_t sckHz_;
  unsigned mode_;
  Timer next_;
  // The transaction in progress.
  bool busy_ = false;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> in_;
  unsigned lastBits_ = 8;
  Picoseconds start_ = 0;
  Picoseconds half_ = 0;
  unsigned step_ = 0;  // half periods done
  Done done_;
};

}  // namespace vboard
