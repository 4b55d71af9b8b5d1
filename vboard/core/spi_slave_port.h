// The slave side of an SPI bus in mode 0 (clock idle low, data sampled on
// the rising edge, shifted out on the falling one), on nets. A port frames
// bytes between CSN's fall and rise, hands each byte that came in on MOSI
// (with what MISO carried meanwhile) to its slave, and, when it has a MISO
// driver, shifts out the bytes the slave gives: the first bit when CSN
// falls, each next one on SCK's falling edge; MISO is released while CSN is
// high. The transceiver model, the SPI monitor and the stand-in slaves of the
// tests and of a broken module all sit behind one.
//
// A master may also clock a byte whole (`clockByte`), with the times its
// edges would have had, when no one watches the wires: the port then ends
// in the state those edges would have left it in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "vboard/core/net.h"
#include "vboard/core/subscription.h"
#include "vboard/core/time.h"

namespace vboard {

// A timing rule of the bus broken by the master; each reported once per transaction.
enum class SpiViolation {
  ClockHighAtSelect,  // SCK high when CSN fell: a master idling its clock high (mode 2 or 3)
  ClockTooFast,       // two rising edges closer than the slave's minimum period
  SetupTooShort,      // MOSI changed just before a rising edge (a master in mode 1)
  HoldTooShort,       // MOSI changed just after a rising edge (a master in mode 1)
};

// What sits behind a port.
class SpiSlave {
 public:
  virtual ~SpiSlave() = default;
  // CSN fell: the byte to shift out first.
  virtual std::uint8_t selected(Picoseconds t) = 0;
  // A byte came in: the next byte to shift out.
  virtual std::uint8_t byteDone(std::uint8_t mosi, std::uint8_t miso, Picoseconds t) = 0;
  // CSN rose, `bits` bits into an unfinished byte (0: on a byte boundary).
  virtual void deselected(unsigned bits, Picoseconds t) = 0;
  // `measured`: the period, or the time between the MOSI change and the edge.
  virtual void violation(SpiViolation, Picoseconds /*measured*/, Picoseconds /*t*/) {}
  // SCK rose while CSN has been low without falling: no transaction is framed.
  virtual void clockedUnframed(Picoseconds /*t*/) {}
};

// The slave's timing limits (0: not checked).
struct SpiLimits {
  Picoseconds minSckPeriod = 0;
  Picoseconds dataSetup = 0;
  Picoseconds dataHold = 0;
};

// A byte clocked in mode 0, MSB first, by a master that does not draw its edges.
struct SpiWholeByte {
  std::uint8_t mosi = 0;
  std::uint8_t miso = 0;
  bool mosiBefore = false;  // MOSI's level before the first bit went out
  // Half steps: at[0] the first bit goes out, odd ones are the rising edges,
  // even ones after 0 the falling edges (each next bit goes out there).
  std::array<Picoseconds, 17> at{};
};

class SpiSlavePort {
 public:
  // A CSN already low at construction frames a transaction when
  // `framedIfLow` (a monitor), nothing until it falls otherwise (a chip).
  SpiSlavePort(SpiSlave& slave, Net& csn, Net& sck, Net& mosi, Net& miso, Net::Driver* misoDriver,
               SpiLimits limits = {}, bool framedIfLow = false);
  SpiSlavePort(const SpiSlavePort&) = delete;
  SpiSlavePort& operator=(const SpiSlavePort&) = delete;
  ~SpiSlavePort() = default;

  // Off: the pins are ignored and MISO is released. On: the pins are taken
  // as they are; a CSN already low frames nothing until it rises and falls.
  void setListening(bool on, Picoseconds t);
  bool inTransaction() const { return inTransaction_; }

  bool wiredTo(const Net& mosi, const Net& miso) const {
    return &mosi == &mosi_ && &miso == &miso_;
  }
  // What the port shifts out on MISO during the next byte, when it drives it.
  std::optional<std::uint8_t> misoByte() const;
  // Whether the byte can be taken whole: the port sits between bytes, SCK is
  // low, and none of its edges would break a timing rule or clock an
  // unframed transaction (each of those is reported at its edge).
  bool takesWholeByte(const SpiWholeByte& byte) const;
  // The byte as its edges would have given it: the slave gets it at the last
  // rising edge, MISO is left as the last falling edge drives it. MOSI is
  // already at its final level (the port ignores how it got there).
  void clockWholeByte(const SpiWholeByte& byte);

 private:
  void onCsn(bool level, Picoseconds t);
  void onSck(bool level, Picoseconds t);
  void onMosi(Picoseconds t);
  void driveMiso(Picoseconds t);

  SpiSlave& slave_;
  Net& csn_;
  Net& sck_;
  Net& mosi_;
  Net& miso_;
  Net::Driver* misoDriver_;
  SpiLimits limits_;
  bool mosiListened_;
  bool listening_ = true;
  bool csnLow_;
  bool sckHigh_;
  bool inTransaction_;
  unsigned bits_ = 0;
  std::uint8_t mosiByte_ = 0;
  std::uint8_t misoByte_ = 0;
  std::uint8_t out_ = 0;
  bool haveSckRise_ = false;
  Picoseconds lastSckRise_ = 0;
  Picoseconds lastMosiChange_ = 0;
  bool speedReported_ = false;
  bool modeReported_ = false;
  Subscription csnListener_, sckListener_, mosiListener_, clocked_;
};

}  // namespace vboard
