/*
 * Runs SPI transfers at bit level. The constructor claims drivers on CSN, SCK and MOSI and parks
 * them deselected. Each transfer lowers CSN, then shifts every byte out most significant bit first
 * by scheduling pin levels at computed times, collecting what it reads from MISO. It raises CSN
 * half a period after the last bit and returns that end time.
 */
#include "vboard/radio/spi_bitbang.h"

namespace vboard::radio {

SpiBitBanger::SpiBitBanger(const std::string& who, Net& csn, Net& sck, Net& mosi, Net& miso,
                           Picoseconds now, std::uint64_t sckHz, unsigned mode)
    : csn_(csn.addDriver(who + " CSN")),
      sck_(sck.addDriver(who + " SCK")),
      mosi_(mosi.addDriver(who + " MOSI")),
      miso_(miso),
      sckHz_(sckHz),
      mode_(mode & 3) {
  // CSN starts high, so the device sees no selection before the first transfer.
  csn_.drive(true, now);
  sck_.drive(idleLevel(), now);
  mosi_.drive(false, now);
}

Picoseconds SpiBitBanger::halfPeriod() const { return cyclesToTime(1, 2 * sckHz_); }

void SpiBitBanger::select(Picoseconds t) {
  sck_.drive(idleLevel(), t);  // a mode change takes effect while CSN is high
  csn_.drive(false, t);
}

void SpiBitBanger::deselect(Picoseconds t) { csn_.drive(true, t); }

std::pair<std::uint8_t, Picoseconds> SpiBitBanger::shiftByte(std::uint8_t out, Picoseconds t,
                                                             unsigned bits) {
  const Picoseconds h = halfPeriod();
  const bool idle = idleLevel();
  // Bit 0 of the mode chooses the edge: clear puts data out before the leading edge, set puts it
  // out on it.
  const bool secondEdge = (mode_ & 1) != 0;
  std::uint8_t in = 0;
  for (unsigned i = 0; i < bits; ++i) {
    const bool bit = ((out >> (7 - i)) & 1) != 0;
    if (!secondEdge) {
      // Data out before the leading edge, sampled on it.
      mosi_.drive(bit, t);
      sck_.drive(!idle, t + h);
      in = static_cast<std::uint8_t>((in << 1) | (miso_.level() ? 1 : 0));
      sck_.drive(idle, t + 2 * h);
    } else {
      // Data out on the leading edge, sampled on the trailing one.
      sck_.drive(!idle, t + h);
      mosi_.drive(bit, t + h);
      sck_.drive(idle, t + 2 * h);
      in = static_cast<std::uint8_t>((in << 1) | (miso_.level() ? 1 : 0));
    }
    // Each bit takes two half periods, so a byte at an 8 MHz SCK takes 1 µs.
    t += 2 * h;
  }
  return {in, t};
}

SpiBitBanger::Result SpiBitBanger::transfer(const std::vector<std::uint8_t>& mosi,
                                            Picoseconds start) {
  Result result;
  select(start);
  Picoseconds t = start;
  for (auto byte : mosi) {
    auto [in, next] = shiftByte(byte, t);
    result.miso.push_back(in);
    t = next;
  }
  // The end lies half a period past the last bit, where CSN rises. Three bytes at 8 MHz end 3 µs
  // plus a half period after start.
  result.end = t + halfPeriod();
  deselect(result.end);
  return result;
}

}  // namespace vboard::radio
