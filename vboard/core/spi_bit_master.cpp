/*
 * Plays one SPI master transaction edge by edge as events on the virtual clock. transfer stores
 * the bytes and timing, then begin lowers CSN and, in phase 0, puts the first bit on MOSI.
 * halfStep then runs once per half period, toggling SCK, driving MOSI and sampling MISO into in_
 * on the edges the mode's phase bit selects. One extra half step raises CSN and hands the bytes to
 * done. All transaction state lives in members reset by transfer, so transfers must not overlap.
 */
#include "vboard/core/spi_bit_master.h"

#include <algorithm>

namespace vboard {

SpiBitMaster::SpiBitMaster(VirtualClock& clock, const std::string& who, Net& csn, Net& sck,
                           Net& mosi, Net& miso, std::uint64_t sckHz, unsigned mode)
    : clock_(clock),
      csn_(csn.addDriver(who + " CSN")),
      sck_(sck.addDriver(who + " SCK")),
      mosi_(mosi.addDriver(who + " MOSI")),
      miso_(miso),
      sckHz_(sckHz),
      mode_(mode & 3),
      next_(clock) {
  const Picoseconds now = clock.now();
  csn_.drive(true, now);
  sck_.drive(idleLevel(), now);
  mosi_.drive(false, now);
}

// One cycle at twice the SCK rate: at 8 MHz, 10^12 / 16e6 = 62500 ps.
Picoseconds SpiBitMaster::halfPeriod() const { return cyclesToTime(1, 2 * sckHz_); }

Picoseconds SpiBitMaster::duration(std::size_t bytes, unsigned lastBits) const {
  // Two bytes with lastBits 3 give 8 + 3 = 11 bits, and (2 * 11 + 1) half periods = 23 * 62500 =
  // 1437500 ps at 8 MHz: half a period before the first edge, two edges per bit, and CSN's rise on
  // the last half step.
  const std::size_t bits = bytes == 0 ? 0 : 8 * (bytes - 1) + std::min(lastBits, 8u);
  return (2 * bits + 1) * halfPeriod();
}

unsigned SpiBitMaster::bitsTotal() const {
  return out_.empty() ? 0 : static_cast<unsigned>(8 * (out_.size() - 1) + lastBits_);
}

bool SpiBitMaster::outBit(unsigned index) const {
  // MSB first: index 10 is byte 1, bit 7 - 2 = 5.
  return ((out_[index / 8] >> (7 - index % 8)) & 1) != 0;
}

Picoseconds SpiBitMaster::transfer(std::vector<std::uint8_t> mosi, Picoseconds start, Done done,
                                   unsigned lastBits) {
  busy_ = true;
  out_ = std::move(mosi);
  in_.assign(out_.size(), 0);
  lastBits_ = std::clamp(lastBits, 1u, 8u);
  start_ = std::max(start, clock_.now());
  half_ = halfPeriod();
  step_ = 0;
  done_ = std::move(done);
  const Picoseconds end = start_ + duration(out_.size(), lastBits_);
  // A start at or before now begins at once, so CSN falls in this call rather than through an
  // event.
  if (start_ == clock_.now()) {
    begin();
  } else {
    next_.start(start_, [this] { begin(); });
  }
  return end;
}

void SpiBitMaster::begin() {
  sck_.drive(idleLevel(), start_);  // a mode change takes effect while CSN is high
  csn_.drive(false, start_);
  // Phase 0: the first bit is on MOSI before the first edge.
  if ((mode_ & 1) == 0 && bitsTotal() > 0) mosi_.drive(outBit(0), start_);
  next_.start(start_ + half_, [this] { halfStep(); });
}

void SpiBitMaster::sample() {
  // Steps 1 and 2 both belong to bit 0, steps 3 and 4 to bit 1.
  const unsigned bit = (step_ - 1) / 2;
  if (miso_.level()) in_[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
}

void SpiBitMaster::halfStep() {
  const Picoseconds t = clock_.now();
  const unsigned total = bitsTotal();
  ++step_;
  if (step_ > 2 * total) {
    csn_.drive(true, t);
    busy_ = false;
    // A short last byte holds its bits at the top; with 3 bits it shifts down by 5 so they read as
    // a number.
    if (lastBits_ < 8 && !in_.empty()) in_.back() >>= 8 - lastBits_;
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(in_, t);
    return;
  }
  const bool leading = step_ % 2 == 1;
  const bool secondEdge = (mode_ & 1) != 0;
  const unsigned bit = (step_ - 1) / 2;
  // Mode 0 goes high on the leading edge and low on the trailing one; an idle-high mode does the
  // reverse.
  sck_.drive(leading != idleLevel(), t);
  if (!secondEdge) {
    // Sampled on the leading edge, the next bit out after the trailing one.
    if (leading) {
      sample();
    } else if (bit + 1 < total) {
      mosi_.drive(outBit(bit + 1), t);
    }
  } else {
    // Out on the leading edge, sampled on the trailing one.
    if (leading) {
      mosi_.drive(outBit(bit), t);
    } else {
      sample();
    }
  }
  // Scheduled from start_, so step k always lands at start_ + k half periods.
  next_.start(start_ + (step_ + 1) * half_, [this] { halfStep(); });
}

}  // namespace vboard
