// The slave side of an SPI bus in mode 0 (clock idle low, data sampled on
// the rising edge, shifted out on the falling one), on nets. A port frames
// bytes between CSN's fall and rise, hands each byte that came in on MOSI
// (with what MISO carried meanwhile) to its slave, and, when it has a MISO
// driver, shifts out the bytes the slave gives: the first bit when CSN
// falls, each next one on SCK's falling edge; MISO is released while CSN is
// high. The transceiver model, the SPI monitor and the stand-in slaves of the
// tests and of a broken module all sit behind one.
#pragma once

#include <cstdint>
#include <memory>

#include "vboard/core/net.h"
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

class SpiSlavePort {
 public:
  // A CSN already low at construction frames a transaction when
  // `framedIfLow` (a monitor), nothing until it falls otherwise (a chip).
  SpiSlavePort(SpiSlave& slave, Net& csn, Net& sck, Net& mosi, Net& miso, Net::Driver* misoDriver,
               SpiLimits limits = {}, bool framedIfLow = false);
  SpiSlavePort(const SpiSlavePort&) = delete;
  SpiSlavePort& operator=(const SpiSlavePort&) = delete;

  // Off: the pins are ignored and MISO is released. On: the pins are taken
  // as they are; a CSN already low frames nothing until it rises and falls.
  void setListening(bool on, Picoseconds t);
  bool inTransaction() const { return inTransaction_; }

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
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vboard
