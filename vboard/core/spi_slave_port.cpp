/*
 * Turns CSN, SCK and MOSI level changes into mode 0 bytes for an SpiSlave. onCsn opens and closes
 * a transaction, onSck shifts one bit of MOSI and MISO in on each rising edge and refreshes MISO
 * on each falling one, and onMosi timestamps data changes for the setup and hold checks.
 * Violations reach the slave at most once per transaction for speed, with setup and hold sharing
 * one flag. takesWholeByte replays the same checks over a byte's edge times without changing
 * state, and clockWholeByte then jumps straight to the state the byte's last edges leave.
 */
#include "vboard/core/spi_slave_port.h"

namespace vboard {

SpiSlavePort::SpiSlavePort(SpiSlave& slave, Net& csn, Net& sck, Net& mosi, Net& miso,
                           Net::Driver* misoDriver, SpiLimits limits, bool framedIfLow)
    : slave_(slave),
      csn_(csn),
      sck_(sck),
      mosi_(mosi),
      miso_(miso),
      misoDriver_(misoDriver),
      limits_(limits),
      mosiListened_(limits.dataSetup != 0 || limits.dataHold != 0),
      csnLow_(!csn.level()),
      sckHigh_(sck.level()),
      inTransaction_(framedIfLow && !csn.level()) {
  // The port takes whole bytes from a master that skips the edges, so it
  // never needs them drawn.
  csnListener_ = csn.onChangeUnwatched([this](bool level, Picoseconds t) { onCsn(level, t); });
  sckListener_ = sck.onChangeUnwatched([this](bool level, Picoseconds t) { onSck(level, t); });
  if (mosiListened_) {
    // MOSI changes only feed the setup and hold checks, so they are listened to only when one of
    // those limits is set.
    mosiListener_ = mosi.onChangeUnwatched([this](bool, Picoseconds t) { onMosi(t); });
  }
  clocked_ = sck.addClockedPort(*this);
}

std::optional<std::uint8_t> SpiSlavePort::misoByte() const {
  if (!listening_ || !inTransaction_ || misoDriver_ == nullptr) return std::nullopt;
  return out_;
}

bool SpiSlavePort::takesWholeByte(const SpiWholeByte& byte) const {
  if (!listening_) return true;
  if (sckHigh_) return false;
  // Outside a transaction the byte is taken only with CSN high; with CSN low its rises would be
  // reported as unframed clocking.
  if (!inTransaction_) return !csnLow_;
  // A byte already partly clocked in cannot be completed whole.
  if (bits_ != 0) return false;
  // The checks of onSck and onMosi, edge by edge, without reporting.
  bool haveRise = haveSckRise_;
  Picoseconds lastRise = lastSckRise_;
  Picoseconds lastMosi = lastMosiChange_;
  bool mosi = byte.mosiBefore;
  for (unsigned i = 0; i < 8; ++i) {
    const bool bit = (byte.mosi >> (7 - i)) & 1u;
    if (bit != mosi) {
      mosi = bit;
      if (mosiListened_) lastMosi = byte.at[2 * i];  // SCK is low: no hold time to break
    }
    const Picoseconds rise = byte.at[2 * i + 1];
    // Each test returns false exactly where onSck would report, leaving the report to the
    // edge-by-edge path.
    if (haveRise && rise - lastRise < limits_.minSckPeriod && !speedReported_) return false;
    // A last MOSI change at time 0 counts as no change at all, as in onSck.
    if (rise - lastMosi < limits_.dataSetup && !modeReported_ && lastMosi != 0) return false;
    lastRise = rise;
    haveRise = true;
  }
  return true;
}

void SpiSlavePort::clockWholeByte(const SpiWholeByte& byte) {
  if (!listening_ || !inTransaction_) return;  // SCK ends low as it started
  bool mosi = byte.mosiBefore;
  for (unsigned i = 0; i < 8; ++i) {
    const bool bit = (byte.mosi >> (7 - i)) & 1u;
    if (bit != mosi) {
      mosi = bit;
      if (mosiListened_) lastMosiChange_ = byte.at[2 * i];
    }
  }
  // Odd indices are the rising edges, so at[15] is the eighth.
  lastSckRise_ = byte.at[15];
  haveSckRise_ = true;
  mosiByte_ = byte.mosi;
  misoByte_ = byte.miso;
  out_ = slave_.byteDone(byte.mosi, byte.miso, byte.at[15]);
  // bits_ is still 0, so at[16] drives bit 7 of the byte the slave just returned.
  driveMiso(byte.at[16]);
}

void SpiSlavePort::setListening(bool on, Picoseconds t) {
  listening_ = on;
  // Everything framed so far is dropped; a CSN already low frames nothing until it rises and falls
  // again.
  inTransaction_ = false;
  bits_ = 0;
  haveSckRise_ = false;
  csnLow_ = !csn_.level();
  sckHigh_ = sck_.level();
  if (!on && misoDriver_ != nullptr) misoDriver_->release(t);
}

void SpiSlavePort::onCsn(bool level, Picoseconds t) {
  if (!listening_) return;
  csnLow_ = !level;
  if (!level) {
    // Reported, yet the transaction still starts.
    if (sckHigh_) slave_.violation(SpiViolation::ClockHighAtSelect, 0, t);
    inTransaction_ = true;
    bits_ = 0;
    mosiByte_ = 0;
    misoByte_ = 0;
    haveSckRise_ = false;
    speedReported_ = false;
    modeReported_ = false;
    out_ = slave_.selected(t);
    // With bits_ at 0 this puts bit 7 of the slave's first byte on MISO.
    driveMiso(t);
    return;
  }
  // A rise that ends no framed transaction, such as CSN low at construction without framedIfLow,
  // is ignored.
  if (!inTransaction_) return;
  slave_.deselected(bits_, t);
  inTransaction_ = false;
  if (misoDriver_ != nullptr) misoDriver_->release(t);
}

void SpiSlavePort::onSck(bool level, Picoseconds t) {
  if (!listening_ || level == sckHigh_) return;
  sckHigh_ = level;
  if (!inTransaction_) {
    if (level && csnLow_) slave_.clockedUnframed(t);
    return;
  }
  if (!level) {
    // bits_ counts the bits already taken in: after 3 rises it is 3, and bit 4 goes out for the
    // fourth rise.
    driveMiso(t);  // for the next rising edge
    return;
  }
  if (haveSckRise_ && t - lastSckRise_ < limits_.minSckPeriod && !speedReported_) {
    speedReported_ = true;
    slave_.violation(SpiViolation::ClockTooFast, t - lastSckRise_, t);
  }
  if (t - lastMosiChange_ < limits_.dataSetup && !modeReported_ && lastMosiChange_ != 0) {
    modeReported_ = true;
    slave_.violation(SpiViolation::SetupTooShort, t - lastMosiChange_, t);
  }
  lastSckRise_ = t;
  haveSckRise_ = true;
  mosiByte_ = static_cast<std::uint8_t>((mosiByte_ << 1) | (mosi_.level() ? 1 : 0));
  misoByte_ = static_cast<std::uint8_t>((misoByte_ << 1) | (miso_.level() ? 1 : 0));
  // After the eighth rise bits_ wraps to 0, so the next falling edge drives bit 7 of the slave's
  // new byte.
  if (++bits_ == 8) {
    bits_ = 0;
    out_ = slave_.byteDone(mosiByte_, misoByte_, t);
  }
}

void SpiSlavePort::onMosi(Picoseconds t) {
  if (!listening_) return;
  // Hold is only checked while SCK is still high after a rise in this transaction.
  if (inTransaction_ && sckHigh_ && haveSckRise_ && t - lastSckRise_ < limits_.dataHold &&
      !modeReported_) {
    modeReported_ = true;
    slave_.violation(SpiViolation::HoldTooShort, t - lastSckRise_, t);
  }
  lastMosiChange_ = t;
}

void SpiSlavePort::driveMiso(Picoseconds t) {
  if (misoDriver_ != nullptr) misoDriver_->drive(((out_ >> (7 - bits_)) & 1) != 0, t);
}

}  // namespace vboard
