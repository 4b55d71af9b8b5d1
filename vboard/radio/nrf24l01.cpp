#include "vboard/radio/nrf24l01.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace vboard::radio {

namespace {

// Register addresses (Table 27).
constexpr std::uint8_t kConfig = 0x00;
constexpr std::uint8_t kEnAa = 0x01;
constexpr std::uint8_t kEnRxAddr = 0x02;
constexpr std::uint8_t kSetupAw = 0x03;
constexpr std::uint8_t kSetupRetr = 0x04;
constexpr std::uint8_t kRfCh = 0x05;
constexpr std::uint8_t kRfSetup = 0x06;
constexpr std::uint8_t kStatus = 0x07;
constexpr std::uint8_t kObserveTx = 0x08;
constexpr std::uint8_t kRpd = 0x09;
constexpr std::uint8_t kRxAddrP0 = 0x0A;
constexpr std::uint8_t kRxAddrP1 = 0x0B;
constexpr std::uint8_t kRxAddrP2 = 0x0C;
constexpr std::uint8_t kTxAddr = 0x10;
constexpr std::uint8_t kRxPwP0 = 0x11;
constexpr std::uint8_t kFifoStatus = 0x17;
constexpr std::uint8_t kDynpd = 0x1C;
constexpr std::uint8_t kFeature = 0x1D;

// CONFIG bits.
constexpr std::uint8_t kPrimRx = 0x01;
constexpr std::uint8_t kPwrUp = 0x02;
constexpr std::uint8_t kCrco = 0x04;
constexpr std::uint8_t kEnCrc = 0x08;

// STATUS flags.
constexpr std::uint8_t kRxDr = 0x40;
constexpr std::uint8_t kTxDs = 0x20;
constexpr std::uint8_t kMaxRt = 0x10;
constexpr std::uint8_t kFlags = 0x70;

// FEATURE bits.
constexpr std::uint8_t kEnDynAck = 0x01;
constexpr std::uint8_t kEnAckPay = 0x02;
constexpr std::uint8_t kEnDpl = 0x04;

// Commands (Table 19).
constexpr std::uint8_t kRRxPayload = 0x61;
constexpr std::uint8_t kRRxPlWid = 0x60;
constexpr std::uint8_t kWTxPayload = 0xA0;
constexpr std::uint8_t kWTxPayloadNoAck = 0xB0;
constexpr std::uint8_t kFlushTx = 0xE1;
constexpr std::uint8_t kFlushRx = 0xE2;
constexpr std::uint8_t kReuseTxPl = 0xE3;
constexpr std::uint8_t kNop = 0xFF;

constexpr std::size_t kFifoDepth = 3;
constexpr std::size_t kMaxPayload = 32;

const char* registerName(std::uint8_t address) {
  static const char* const names[0x20] = {
      "CONFIG",         "EN_AA",         "EN_RXADDR",  "SETUP_AW",   "SETUP_RETR", "RF_CH",
      "RF_SETUP",       "STATUS",        "OBSERVE_TX", "RPD",        "RX_ADDR_P0", "RX_ADDR_P1",
      "RX_ADDR_P2",     "RX_ADDR_P3",    "RX_ADDR_P4", "RX_ADDR_P5", "TX_ADDR",    "RX_PW_P0",
      "RX_PW_P1",       "RX_PW_P2",      "RX_PW_P3",   "RX_PW_P4",   "RX_PW_P5",   "FIFO_STATUS",
      "test 0x18",      "test 0x19",     "test 0x1A",  "test 0x1B",  "DYNPD",      "FEATURE",
      "undefined 0x1E", "undefined 0x1F"};
  return names[address & 0x1F];
}

bool isAddressRegister(std::uint8_t address) {
  return address == kRxAddrP0 || address == kRxAddrP1 || address == kTxAddr;
}

// Bits a W_REGISTER stores, and bits that must be written as 0.
struct WriteRule {
  std::uint8_t writable;
  std::uint8_t reserved;
};

WriteRule writeRule(std::uint8_t address) {
  switch (address) {
    case kConfig:
      return {0x7F, 0x80};
    case kEnAa:
    case kEnRxAddr:
    case kDynpd:
      return {0x3F, 0xC0};
    case kSetupAw:
      return {0x03, 0xFC};
    case kSetupRetr:
      return {0xFF, 0x00};
    case kRfCh:
      return {0x7F, 0x80};
    case kRfSetup:
      return {0xBE, 0x40};  // bit 0 is obsolete: don't care, not kept
    case kFeature:
      return {0x07, 0xF8};
    default:
      break;
  }
  if (address >= kRxAddrP2 && address < kTxAddr) return {0xFF, 0x00};
  if (address >= kRxPwP0 && address < kRxPwP0 + 6) return {0x3F, 0xC0};
  return {0x00, 0x00};
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += format("%02X", b);
  return out;
}

}  // namespace

Nrf24l01::Nrf24l01(std::string name, VirtualClock& clock, Trace& trace, Air& air, ChipPins pins)
    : name_(std::move(name)),
      clock_(clock),
      trace_(trace),
      air_(air),
      pins_(pins),
      miso_(pins.miso.addDriver(name_ + " MISO")),
      irq_(pins.irq.addDriver(name_ + " IRQ")),
      porTimer_(clock),
      stateTimer_(clock),
      windowTimer_(clock),
      listenTimer_(clock),
      irqTimer_(clock),
      port_(*this, pins.csn, pins.sck, pins.mosi, pins.miso, &miso_,
            SpiLimits{kMinSckPeriod, kDataSetup, kDataHold}) {
  loadPowerOnState();
  ce_ = pins.ce.level();
  std::weak_ptr<bool> alive = alive_;
  pins.ce.onChange([this, alive](bool level, Picoseconds t) {
    if (auto a = alive.lock(); a && *a) onCe(level, t);
  });
  irq_.drive(true, clock_.now());
  air_.attach(*this);
}

Nrf24l01::~Nrf24l01() {
  *alive_ = false;
  air_.detach(*this);
}

// ---------------------------------------------------------------------------
// Supply

void Nrf24l01::loadPowerOnState() {
  // Reset values of Table 27.
  regs_.fill(0);
  regs_[kConfig] = 0x08;
  regs_[kEnAa] = 0x3F;
  regs_[kEnRxAddr] = 0x03;
  regs_[kSetupAw] = 0x03;
  regs_[kSetupRetr] = 0x03;
  regs_[kRfCh] = 0x02;
  regs_[kRfSetup] = 0x0E;
  rxAddrP0_.fill(0xE7);
  rxAddrP1_.fill(0xC2);
  txAddr_.fill(0xE7);
  regs_[kRxAddrP2] = 0xC3;
  regs_[kRxAddrP2 + 1] = 0xC4;
  regs_[kRxAddrP2 + 2] = 0xC5;
  regs_[kRxAddrP2 + 3] = 0xC6;

  txFifo_.clear();
  rxFifo_.clear();
  pidCounter_ = 0;
  reuse_ = false;
  reuseArmed_ = false;
  lastSent_.reset();
  lastPidCrc_.fill(std::nullopt);
  ackPayloadInFlight_.fill(std::nullopt);

  unframedWarned_ = false;
  command_.reset();
  data_.clear();
  readData_.clear();
  mosiBytes_.clear();
  misoBytes_.clear();
  ceRiseChecked_ = true;
  warnedArd_ = false;
  settleFromCeRise_ = false;
}

void Nrf24l01::setPowered(bool on, Picoseconds t) {
  if (!on) {
    if (supply_ == Supply::Off) return;
    powerDown(t);  // cuts what is on air and stops every timer
    loadPowerOnState();
    supply_ = Supply::Off;
    port_.setListening(false, t);
    irq_.release(t);
    trace_.info(t, name_, "supply off: registers and FIFOs lost, MISO and IRQ released");
    return;
  }
  if (supply_ != Supply::Off) return;
  supply_ = Supply::InReset;
  trace_.info(t, name_,
              format("supply on: power-on reset for %.0f ms, commands before its end are ignored",
                     toMicroseconds(kPowerOnResetTime) / 1000.0));
  schedule(porTimer_, t + kPowerOnResetTime,
           [this](Picoseconds when) { finishPowerOnReset(when); });
}

void Nrf24l01::finishPowerOnReset(Picoseconds t) {
  loadPowerOnState();
  supply_ = Supply::On;
  // The pins as they are now; a CSN already low frames nothing until it rises and falls.
  port_.setListening(true, t);
  ce_ = pins_.ce.level();
  setState(State::PowerDown, t);
  updateIrq(t);
}

// ---------------------------------------------------------------------------
// Timers

void Nrf24l01::schedule(Timer& timer, Picoseconds when, std::function<void(Picoseconds)> action) {
  timer.start(when, [this, action = std::move(action)] { action(clock_.now()); });
}

void Nrf24l01::cancelAll() {
  for (Timer* timer : {&porTimer_, &stateTimer_, &windowTimer_, &listenTimer_, &irqTimer_}) {
    timer->cancel();
  }
  pendingFlags_ = 0;
}

// ---------------------------------------------------------------------------
// Pins and the SPI slave

std::uint8_t Nrf24l01::selected(Picoseconds t) {
  if (!ceRiseChecked_) {
    ceRiseChecked_ = true;
    if (ce_ && t - lastCeRise_ < kCeToCsn) {
      trace_.warning(
          t, name_,
          format("CSN fell %.3f us after CE rose; Tpece2csn asks for 4 us (%.3f us "
                 "short)",
                 toMicroseconds(t - lastCeRise_), toMicroseconds(kCeToCsn - (t - lastCeRise_))));
    }
  }
  command_.reset();
  data_.clear();
  readData_.clear();
  mosiBytes_.clear();
  misoBytes_.clear();
  // STATUS is shifted out while the command byte comes in.
  misoBytes_.push_back(status());
  return misoBytes_.back();
}

void Nrf24l01::clockedUnframed(Picoseconds t) {
  // A command starts only on a falling CSN: a chip select held low since
  // power-on (a floating line driven low) frames nothing.
  if (unframedWarned_) return;
  unframedWarned_ = true;
  trace_.warning(t, name_,
                 "SCK clocked while CSN has been low since power-on without falling: the "
                 "chip ignores these bits until CSN rises and falls again");
}

void Nrf24l01::violation(SpiViolation v, Picoseconds measured, Picoseconds t) {
  switch (v) {
    case SpiViolation::ClockHighAtSelect:
      trace_.fault(t, name_,
                   "SCK was high when CSN fell: the master idles its clock high (SPI mode 2 or "
                   "3); the chip needs mode 0 (clock idle low, data sampled on the rising edge)");
      break;
    case SpiViolation::ClockTooFast:
      trace_.fault(t, name_,
                   format("SCK at %.2f MHz: the chip's SPI runs at most at 10 MHz",
                          1e6 / static_cast<double>(measured)));
      break;
    case SpiViolation::SetupTooShort:
      trace_.fault(t, name_,
                   format("MOSI changed %.3f ns before a rising SCK edge (setup time 2 ns): the "
                          "master shifts data out on the rising edge (SPI mode 1); the chip "
                          "samples on it (mode 0)",
                          static_cast<double>(measured) / 1000.0));
      break;
    case SpiViolation::HoldTooShort:
      trace_.fault(t, name_,
                   format("MOSI changed %.3f ns after a rising SCK edge (hold time 2 ns): the "
                          "master shifts data out on the rising edge (SPI mode 1); the chip "
                          "samples on it (mode 0)",
                          static_cast<double>(measured) / 1000.0));
      break;
  }
}

void Nrf24l01::onCe(bool level, Picoseconds t) {
  if (!hearsPins()) return;
  if (level == ce_) return;
  ce_ = level;
  if (level) {
    lastCeRise_ = t;
    ceRiseChecked_ = false;
    reuseArmed_ = true;
    // The state machine follows CE's level: a CE held high through power-down
    // or start-up takes effect once the chip reaches standby-I.
    if (state_ == State::StartUp) {
      const Picoseconds left = powerUpAt_ + kStartUpTime - t;
      trace_.warning(t, name_,
                     format("CE rose %.1f us after PWR_UP, %.1f us before the 1.5 ms start-up "
                            "(Tpd2stby) ends: the chip acts on it only once start-up is over",
                            toMicroseconds(t - powerUpAt_), toMicroseconds(left)));
    }
  } else {
    if (state_ == State::TxSettling && settleFromCeRise_ && t - lastCeRise_ < kMinCeHigh) {
      // Thce: a pulse shorter than 10 us does not start a transmission.
      stateTimer_.cancel();
      tx_.reset();
      trace_.warning(t, name_,
                     format("CE high for only %.3f us (Thce: at least 10 us): no transmission",
                            toMicroseconds(t - lastCeRise_)));
      setState(State::StandbyI, t);
    }
  }
  evaluate(t);
}

void Nrf24l01::updateIrq(Picoseconds t) {
  const std::uint8_t active = regs_[kStatus] & kFlags & static_cast<std::uint8_t>(~regs_[kConfig]);
  irq_.drive(active == 0, t);
}

std::uint8_t Nrf24l01::byteDone(std::uint8_t byte, std::uint8_t, Picoseconds t) {
  mosiBytes_.push_back(byte);
  if (!command_) {
    commandByte(byte, t);
  } else {
    data_.push_back(byte);
  }
  misoBytes_.push_back(nextOutByte());
  return misoBytes_.back();
}

void Nrf24l01::commandByte(std::uint8_t command, Picoseconds /*t*/) {
  command_ = command;
  // Read commands latch what they shift out when their command byte is complete.
  if ((command & 0xE0) == 0x00) {
    readData_ = readRegisterBytes(command & 0x1F);
  } else if (command == kRRxPayload) {
    if (!rxFifo_.empty()) readData_ = rxFifo_.front().payload;
  } else if (command == kRRxPlWid) {
    if (regs_[kFeature] & kEnDpl) {
      readData_ = {static_cast<std::uint8_t>(rxFifo_.empty() ? 0 : rxFifo_.front().payload.size())};
    }
  }
}

std::uint8_t Nrf24l01::nextOutByte() const {
  // Bytes after the command byte: a read command's data; anything else shifts
  // out zeros (the datasheet leaves MISO undefined there).
  const std::size_t index = data_.size();
  return index < readData_.size() ? readData_[index] : 0x00;
}

void Nrf24l01::deselected(unsigned bits, Picoseconds t) {
  if (bits != 0) {
    trace_.warning(t, name_,
                   format("CSN rose after %u bits of byte %zu: the incomplete byte is ignored",
                          bits, mosiBytes_.size() + 1));
  }
  misoBytes_.resize(mosiBytes_.size());
  if (trace_.active()) trace_.emit(t, name_, SpiTransaction{mosiBytes_, misoBytes_});
  if (!command_) return;

  const std::uint8_t c = *command_;
  const std::size_t n = data_.size();
  auto excess = [&](const char* what, std::size_t allowed) {
    if (n > allowed) {
      trace_.info(t, name_,
                  format("%s with %zu data bytes: the %zu beyond %zu are ignored", what, n,
                         n - allowed, allowed));
    }
  };

  if ((c & 0xE0) == 0x00) {
    const std::uint8_t address = c & 0x1F;
    if (n > readData_.size()) {
      trace_.info(t, name_,
                  format("R_REGISTER %s read with %zu bytes; the register has %zu: the extra bytes "
                         "read 0x00",
                         registerName(address), n, readData_.size()));
    }
  } else if ((c & 0xE0) == 0x20) {
    writeRegister(c & 0x1F, data_, t);
  } else if (c == kRRxPayload) {
    if (rxFifo_.empty()) {
      trace_.warning(t, name_, "R_RX_PAYLOAD with the RX FIFO empty: read 0x00");
    } else if (n == 0) {
      trace_.info(t, name_, "R_RX_PAYLOAD without data byte: the payload stays in the RX FIFO");
    } else {
      // The payload is deleted from the FIFO once read, however many bytes were read.
      rxFifo_.pop_front();
    }
  } else if (c == kRRxPlWid) {
    if (!(regs_[kFeature] & kEnDpl)) {
      trace_.warning(t, name_, "R_RX_PL_WID needs FEATURE.EN_DPL: ignored, read 0x00");
    }
  } else if (c == kWTxPayload) {
    pushTxPayload(data_, false, false, 0, "W_TX_PAYLOAD", t);
  } else if (c == kWTxPayloadNoAck) {
    if (!(regs_[kFeature] & kEnDynAck)) {
      trace_.warning(t, name_, "W_TX_PAYLOAD_NOACK needs FEATURE.EN_DYN_ACK: ignored");
    } else {
      pushTxPayload(data_, true, false, 0, "W_TX_PAYLOAD_NOACK", t);
    }
  } else if ((c & 0xF8) == 0xA8) {
    const unsigned pipe = c & 0x07;
    if (!(regs_[kFeature] & kEnAckPay)) {
      trace_.warning(t, name_, "W_ACK_PAYLOAD needs FEATURE.EN_ACK_PAY: ignored");
    } else if (pipe > 5) {
      trace_.warning(t, name_, format("W_ACK_PAYLOAD for pipe %u (0 to 5 only): ignored", pipe));
    } else {
      pushTxPayload(data_, false, true, pipe, "W_ACK_PAYLOAD", t);
    }
  } else if (c == kFlushTx) {
    excess("FLUSH_TX", 0);
    txFifo_.clear();
    reuse_ = false;
    for (auto& inFlight : ackPayloadInFlight_) inFlight.reset();
  } else if (c == kFlushRx) {
    excess("FLUSH_RX", 0);
    if (state_ == State::AckSending) {
      trace_.warning(t, name_,
                     "FLUSH_RX while an ACK is being sent (the datasheet advises against it)");
    }
    rxFifo_.clear();
  } else if (c == kReuseTxPl) {
    excess("REUSE_TX_PL", 0);
    if (!lastSent_) {
      trace_.warning(t, name_, "REUSE_TX_PL before any payload was sent: ignored");
    } else {
      if (tx_) {
        trace_.warning(t, name_, "REUSE_TX_PL during a transmission (the datasheet forbids it)");
      }
      reuse_ = true;
    }
  } else if (c == kNop) {
    excess("NOP", 0);
  } else {
    trace_.warning(t, name_,
                   format("command 0x%02X is not in the nRF24L01+ command set: ignored", c));
  }
  updateIrq(t);
  evaluate(t);
}

void Nrf24l01::pushTxPayload(std::vector<std::uint8_t> payload, bool noAck, bool ack, unsigned pipe,
                             const char* command, Picoseconds t) {
  if (payload.empty()) {
    trace_.warning(t, name_, format("%s without payload byte: nothing queued", command));
    return;
  }
  if (payload.size() > kMaxPayload) {
    trace_.warning(
        t, name_, format("%s with %zu bytes: only the first 32 are kept", command, payload.size()));
    payload.resize(kMaxPayload);
  }
  if (!ack) reuse_ = false;  // W_TX_PAYLOAD ends TX payload reuse
  if (txFifo_.size() >= kFifoDepth) {
    trace_.warning(t, name_,
                   format("TX FIFO full: %s payload of %zu bytes dropped (%s)", command,
                          payload.size(), hex(payload).c_str()));
    return;
  }
  TxEntry entry;
  entry.serial = nextSerial_++;
  entry.payload = std::move(payload);
  entry.noAck = noAck;
  entry.ackPayload = ack;
  entry.pipe = pipe;
  txFifo_.push_back(std::move(entry));
}

// ---------------------------------------------------------------------------
// Registers

std::uint8_t Nrf24l01::status() const {
  const unsigned pipe = rxFifo_.empty() ? 7 : rxFifo_.front().pipe;
  return static_cast<std::uint8_t>((regs_[kStatus] & kFlags) | (pipe << 1) |
                                   (txFifo_.size() >= kFifoDepth ? 1 : 0));
}

std::uint8_t Nrf24l01::fifoStatus() const {
  std::uint8_t value = 0;
  if (reuse_) value |= 0x40;
  if (txFifo_.size() >= kFifoDepth) value |= 0x20;
  if (txFifo_.empty()) value |= 0x10;
  if (rxFifo_.size() >= kFifoDepth) value |= 0x02;
  if (rxFifo_.empty()) value |= 0x01;
  return value;
}

unsigned Nrf24l01::addressWidth() const { return (regs_[kSetupAw] & 0x03) + 2u; }

unsigned Nrf24l01::rateKbps() const {
  // RF_DR_HIGH is don't care when RF_DR_LOW is set.
  if (regs_[kRfSetup] & 0x20) return 250;
  return (regs_[kRfSetup] & 0x08) ? 2000 : 1000;
}

bool Nrf24l01::plainShockBurst() const {
  return (regs_[kEnAa] & 0x3F) == 0 && (regs_[kSetupRetr] & 0x0F) == 0;
}

unsigned Nrf24l01::crcBytes() const {
  // EN_CRC is forced high while any EN_AA bit is set.
  const bool enabled = (regs_[kConfig] & kEnCrc) || (regs_[kEnAa] & 0x3F);
  if (!enabled) return 0;
  return (regs_[kConfig] & kCrco) ? 2 : 1;
}

Picoseconds Nrf24l01::ard() const { return ((regs_[kSetupRetr] >> 4) + 1) * 250 * kMicrosecond; }

bool Nrf24l01::dynamicPayload(unsigned pipe) const {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << pipe);
  return (regs_[kFeature] & kEnDpl) && (regs_[kDynpd] & bit) && (regs_[kEnAa] & bit);
}

std::vector<std::uint8_t> Nrf24l01::addressBytes(std::uint8_t address) const {
  const unsigned width = addressWidth();
  std::vector<std::uint8_t> out;
  if (address == kRxAddrP0) {
    out.assign(rxAddrP0_.begin(), rxAddrP0_.begin() + width);
  } else if (address == kRxAddrP1) {
    out.assign(rxAddrP1_.begin(), rxAddrP1_.begin() + width);
  } else if (address == kTxAddr) {
    out.assign(txAddr_.begin(), txAddr_.begin() + width);
  } else if (address >= kRxAddrP2 && address < kTxAddr) {
    out.assign(rxAddrP1_.begin(), rxAddrP1_.begin() + width);
    out[0] = regs_[address];
  }
  return out;
}

std::vector<std::uint8_t> Nrf24l01::pipeAddressMsbFirst(unsigned pipe) const {
  auto bytes = addressBytes(static_cast<std::uint8_t>(kRxAddrP0 + pipe));
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

std::vector<std::uint8_t> Nrf24l01::txAddressMsbFirst() const {
  auto bytes = addressBytes(kTxAddr);
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

std::uint8_t Nrf24l01::reg(std::uint8_t address) const {
  address &= 0x1F;
  switch (address) {
    case kStatus:
      return status();
    case kFifoStatus:
      return fifoStatus();
    case kRxAddrP0:
      return rxAddrP0_[0];
    case kRxAddrP1:
      return rxAddrP1_[0];
    case kTxAddr:
      return txAddr_[0];
    default:
      break;
  }
  if ((address >= 0x18 && address <= 0x1B) || address >= 0x1E) return 0;
  return regs_[address];
}

std::vector<std::uint8_t> Nrf24l01::readRegisterBytes(std::uint8_t address) const {
  if (isAddressRegister(address)) return addressBytes(address);
  return {reg(address)};
}

void Nrf24l01::setFlags(std::uint8_t flags, Picoseconds t) {
  regs_[kStatus] |= flags;
  updateIrq(t);
}

Picoseconds Nrf24l01::tirq() const {
  // TIRQ, from the end of the packet to the IRQ: 8.2 us at 1 Mbit/s and
  // 6.0 us at 2 Mbit/s. Both fit exactly a fixed 3.8 us plus 4.4 bit periods,
  // so 250 kbit/s, which the datasheet leaves out, gets 3.8 + 17.6 = 21.4 us.
  // The same delay follows a received ACK: the ESB cycle (Table 18) ends with
  // TIRQ after TACK, and Figure 14 draws it there.
  switch (rateKbps()) {
    case 2000:
      return 6000 * kNanosecond;
    case 1000:
      return 8200 * kNanosecond;
    default:
      return 21400 * kNanosecond;
  }
}

void Nrf24l01::setFlagsAfterTirq(std::uint8_t flags, Picoseconds t) {
  // A second packet done within TIRQ of the first (not possible at these
  // settling times) would merge its flags into the pending ones.
  pendingFlags_ |= flags;
  schedule(irqTimer_, t + tirq(),
           [this](Picoseconds when) { setFlags(std::exchange(pendingFlags_, 0), when); });
}

void Nrf24l01::writeRegister(std::uint8_t address, const std::vector<std::uint8_t>& data,
                             Picoseconds t) {
  const char* name = registerName(address);
  if (data.empty()) {
    trace_.info(t, name_, format("W_REGISTER %s without data byte: nothing written", name));
    return;
  }
  if (address == kStatus) {
    // Writing 1 clears a flag; the other bits are read-only. Allowed in every
    // mode: servicing the interrupt flags is what a controller does at any time.
    regs_[kStatus] &= static_cast<std::uint8_t>(~(data[0] & kFlags));
    if (data.size() > 1) {
      trace_.info(
          t, name_,
          format("W_REGISTER STATUS with %zu data bytes: only the first is used", data.size()));
    }
    updateIrq(t);
    return;
  }
  if (active()) {
    trace_.warning(t, name_,
                   format("W_REGISTER %s in %s: applied, but the chip expects standby or "
                          "power-down for configuration writes",
                          name, stateName(state_)));
  }
  if ((address >= 0x18 && address <= 0x1B) || address >= 0x1E) {
    trace_.warning(
        t, name_,
        format("W_REGISTER to %s: not a user register (reserved for test), ignored", name));
    return;
  }
  if (address == kObserveTx || address == kRpd || address == kFifoStatus) {
    trace_.info(t, name_, format("W_REGISTER %s: read-only register, ignored", name));
    return;
  }
  if (isAddressRegister(address)) {
    // The register holds 5 bytes, least significant first; a shorter write
    // leaves the upper bytes as they were. SETUP_AW picks how many are used.
    auto& target = address == kRxAddrP0 ? rxAddrP0_ : address == kRxAddrP1 ? rxAddrP1_ : txAddr_;
    const std::size_t count = std::min<std::size_t>(data.size(), target.size());
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count), target.begin());
    if (data.size() > target.size()) {
      trace_.info(t, name_,
                  format("W_REGISTER %s with %zu data bytes: the %zu beyond 5 are ignored", name,
                         data.size(), data.size() - target.size()));
    }
    return;
  }
  if (data.size() > 1) {
    trace_.info(t, name_,
                format("W_REGISTER %s with %zu data bytes: the register has one, the rest are "
                       "ignored",
                       name, data.size()));
  }
  const WriteRule rule = writeRule(address);
  std::uint8_t value = data[0];
  if (value & rule.reserved) {
    trace_.warning(t, name_,
                   format("W_REGISTER %s 0x%02X sets reserved bits 0x%02X (only 0 allowed): they "
                          "are not stored",
                          name, value, value & rule.reserved));
  }
  value &= rule.writable;
  if (address == kSetupAw && value == 0) {
    trace_.warning(t, name_, "W_REGISTER SETUP_AW with the illegal width code 00: ignored");
    return;
  }
  if (address >= kRxPwP0 && address < kRxPwP0 + 6 && value > kMaxPayload) {
    trace_.warning(
        t, name_,
        format("W_REGISTER %s %u: widths go up to 32, the pipe will receive nothing", name, value));
  }
  if (address == kRfCh) regs_[kObserveTx] &= 0x0F;  // writing RF_CH resets PLOS_CNT
  if (address == kSetupRetr || address == kRfSetup || address == kSetupAw) warnedArd_ = false;
  regs_[address] = value;
  if (address == kConfig) updateIrq(t);
  if (address == kRfSetup) reportActivity(t);
}

std::vector<std::pair<std::string, std::string>> Nrf24l01::registerDump() const {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](std::uint8_t address) {
    if (isAddressRegister(address)) {
      auto bytes = addressBytes(address);
      std::reverse(bytes.begin(), bytes.end());
      out.emplace_back(registerName(address), hex(bytes));
    } else {
      out.emplace_back(registerName(address), format("%02X", reg(address)));
    }
  };
  for (std::uint8_t a = 0; a <= kFifoStatus; ++a) add(a);
  add(kDynpd);
  add(kFeature);
  return out;
}

// ---------------------------------------------------------------------------
// Radio states

const char* Nrf24l01::stateName(State state) {
  switch (state) {
    case State::PowerDown:
      return "power-down";
    case State::StartUp:
      return "start-up";
    case State::StandbyI:
      return "standby-I";
    case State::StandbyII:
      return "standby-II";
    case State::TxSettling:
      return "TX settling";
    case State::Transmitting:
      return "TX mode";
    case State::AckWait:
      return "TX mode (waiting for the ACK)";
    case State::RxSettling:
      return "RX settling";
    case State::Listening:
      return "RX mode";
    case State::AckSending:
      return "RX mode (sending an ACK)";
  }
  return "?";
}

bool Nrf24l01::active() const {
  switch (state_) {
    case State::PowerDown:
    case State::StartUp:
    case State::StandbyI:
    case State::StandbyII:
      return false;
    default:
      return true;
  }
}

void Nrf24l01::setState(State state, Picoseconds t) {
  if (state == state_) return;
  state_ = state;
  ++rxEpoch_;  // any change ends a reception under way
  reportActivity(t);
}

int Nrf24l01::txPowerDbm() const {
  static constexpr int kLevels[4] = {-18, -12, -6, 0};
  return kLevels[(regs_[kRfSetup] >> 1) & 3];
}

Nrf24l01::Activity Nrf24l01::activity() const {
  Activity a;
  a.txPowerDbm = txPowerDbm();
  a.rateKbps = rateKbps();
  switch (state_) {
    case State::PowerDown:
      a.mode = PowerMode::PowerDown;
      break;
    case State::StartUp:
      a.mode = PowerMode::StartUp;
      break;
    case State::StandbyI:
      a.mode = PowerMode::StandbyI;
      break;
    case State::StandbyII:
      a.mode = PowerMode::StandbyII;
      break;
    case State::TxSettling:
      a.mode = PowerMode::TxSettling;
      break;
    case State::Transmitting:
      a.mode = PowerMode::Tx;
      break;
    case State::AckWait:
      a.mode = !ackListening_                    ? PowerMode::RxSettling
               : ackListenLapsed_ && !receiving_ ? PowerMode::StandbyI
                                                 : PowerMode::Rx;
      break;
    case State::RxSettling:
      a.mode = PowerMode::RxSettling;
      break;
    case State::Listening:
      a.mode = PowerMode::Rx;
      break;
    case State::AckSending:
      a.mode = ackAirId_ ? PowerMode::Tx : PowerMode::TxSettling;
      break;
  }
  return a;
}

const char* Nrf24l01::powerModeName(PowerMode mode) {
  switch (mode) {
    case PowerMode::PowerDown:
      return "power-down";
    case PowerMode::StartUp:
      return "start-up";
    case PowerMode::StandbyI:
      return "standby-I";
    case PowerMode::StandbyII:
      return "standby-II";
    case PowerMode::TxSettling:
      return "TX settling";
    case PowerMode::Tx:
      return "TX";
    case PowerMode::RxSettling:
      return "RX settling";
    case PowerMode::Rx:
      return "RX";
  }
  return "?";
}

void Nrf24l01::reportActivity(Picoseconds t) {
  const Activity now = activity();
  if (now == reported_) return;
  reported_ = now;
  for (auto& listener : activityListeners_) listener(now, t);
}

void Nrf24l01::evaluate(Picoseconds t) {
  if (!(regs_[kConfig] & kPwrUp)) {
    if (state_ != State::PowerDown) powerDown(t);
    return;
  }
  if (state_ == State::PowerDown) {
    setState(State::StartUp, t);
    powerUpAt_ = t;
    schedule(stateTimer_, t + kStartUpTime, [this](Picoseconds when) {
      setState(State::StandbyI, when);
      evaluate(when);
    });
    return;
  }
  const bool prx = regs_[kConfig] & kPrimRx;
  const bool ce = ceEffective();
  switch (state_) {
    case State::StartUp:
    case State::TxSettling:
    case State::Transmitting:
    case State::AckWait:
    case State::AckSending:
      return;  // start-up and ESB sequences run to their end, then come back here
    case State::RxSettling:
    case State::Listening:
      if (prx && ce) return;
      stateTimer_.cancel();
      receiving_.reset();
      setState(State::StandbyI, t);
      break;
    default:
      break;
  }
  if (!ce) {
    setState(State::StandbyI, t);
    return;
  }
  if (prx) {
    setState(State::RxSettling, t);
    schedule(stateTimer_, t + kSettleTime, [this](Picoseconds) {
      regs_[kRpd] = 0;
      setState(State::Listening, clock_.now());
      air_.startListening(*this);
    });
    return;
  }
  // PTX with CE high. After MAX_RT nothing is sent until the flag is cleared.
  if (regs_[kStatus] & kMaxRt) {
    setState(State::StandbyII, t);
    return;
  }
  if (reuse_ ? (lastSent_ && reuseArmed_) : !txFifo_.empty()) {
    startTransaction(t);
    return;
  }
  setState(State::StandbyII, t);
}

void Nrf24l01::powerDown(Picoseconds t) {
  if (tx_ && tx_->airId) air_.cut(*tx_->airId, t);
  if (ackAirId_) air_.cut(*ackAirId_, t);
  ackAirId_.reset();
  cancelAll();
  tx_.reset();
  receiving_.reset();
  ackListening_ = false;
  setState(State::PowerDown, t);
}

void Nrf24l01::startTransaction(Picoseconds t) {
  Transaction tr;
  if (reuse_) {
    tr.entry = *lastSent_;
    tr.reuse = true;
    reuseArmed_ = false;  // each reuse transmission needs its own CE pulse
  } else {
    auto& front = txFifo_.front();
    if (!front.pid) {
      // A new payload from the SPI: the next packet id.
      pidCounter_ = (pidCounter_ + 1) & 3;
      front.pid = pidCounter_;
    }
    tr.entry = front;
  }
  tr.expectAck = (regs_[kEnAa] & 0x01) && !tr.entry.noAck;
  regs_[kObserveTx] &= 0xF0;  // ARC_CNT counts the retransmissions of this packet
  if (tr.expectAck && !warnedArd_) {
    const Picoseconds ackTime = bitsToTime(packetBits(addressWidth(), 0, crcBytes()), rateKbps());
    if (ard() < kSettleTime + ackTime) {
      warnedArd_ = true;
      trace_.warning(
          t, name_,
          format("ARD %.0f us is shorter than RX settling plus an empty ACK (%.0f us) "
                 "at %u kbps: no ACK can arrive in time",
                 toMicroseconds(ard()), toMicroseconds(kSettleTime + ackTime), rateKbps()));
    }
  }
  tx_ = std::move(tr);
  settleFromCeRise_ = ce_ && t - lastCeRise_ < kMinCeHigh;
  setState(State::TxSettling, t);
  schedule(stateTimer_, t + kSettleTime, [this](Picoseconds when) { sendAttempt(when); });
}

void Nrf24l01::sendAttempt(Picoseconds t) {
  auto& tr = *tx_;
  setState(State::Transmitting, t);
  Frame frame;
  frame.channel = regs_[kRfCh];
  frame.rateKbps = rateKbps();
  frame.address = txAddressMsbFirst();
  frame.payload = tr.entry.payload;
  frame.pid = tr.entry.pid.value_or(0);
  frame.noAck = tr.entry.noAck;
  frame.crcBytes = crcBytes();
  frame.packetControl = !plainShockBurst();
  if (!frame.packetControl) {
    frame.pid = 0;  // no field to carry them
    frame.noAck = false;
  }
  ++tr.attempts;
  regs_[kObserveTx] =
      static_cast<std::uint8_t>((regs_[kObserveTx] & 0xF0) | std::min(tr.attempts - 1, 15u));
  const Transmission& packet = air_.transmit(*this, name_, std::move(frame), t);
  tr.airId = packet.id;
  schedule(stateTimer_, packet.end, [this](Picoseconds when) { packetSent(when); });
}

void Nrf24l01::packetSent(Picoseconds t) {
  auto& tr = *tx_;
  tr.airId.reset();
  tr.lastEnd = t;
  if (!tr.expectAck) {
    // No ACK expected: the packet is done as soon as it is out.
    lastSent_ = tr.entry;
    if (!tr.reuse) removeTxEntry(tr.entry.serial);
    setFlagsAfterTirq(kTxDs, t);
    finishTransaction(t);
    return;
  }
  // ARD runs from the end of the packet. Our reading of the datasheet: it
  // covers the ACK wait (RX settling, then listening), and the TX settling of
  // a retransmission comes after it, so a retransmission starts ARD + 130 us
  // after the end of the packet before it. That is what makes its numbers
  // agree: "ARD must be at least the start-up time plus the ACK's air time"
  // (250 us fits a 5-byte ACK payload at 1 Mbps), and 250 kbps needs 500 us.
  // An ACK whose address was heard inside the window is received to its end.
  ackListenLapsed_ = false;
  setState(State::AckWait, t);
  tr.windowEnd = t + ard();
  schedule(stateTimer_, t + kSettleTime, [this](Picoseconds when) {
    ackListening_ = true;
    ++rxEpoch_;
    reportActivity(when);
    // Only the supply current follows this: an ACK heard later is still taken.
    schedule(listenTimer_, when + kAckListenTime, [this](Picoseconds end) {
      ackListenLapsed_ = true;
      reportActivity(end);
    });
    air_.startListening(*this);
  });
  schedule(windowTimer_, tr.windowEnd, [this](Picoseconds when) { ackWindowClosed(when); });
}

void Nrf24l01::ackWindowClosed(Picoseconds t) {
  if (receiving_) return;  // an ACK is coming in: its end decides
  noAckReceived(t);
}

void Nrf24l01::noAckReceived(Picoseconds t) {
  auto& tr = *tx_;
  stateTimer_.cancel();
  windowTimer_.cancel();
  listenTimer_.cancel();
  ackListening_ = false;
  receiving_.reset();
  ++rxEpoch_;
  const unsigned retransmits = regs_[kSetupRetr] & 0x0F;
  if (tr.attempts - 1 < retransmits) {
    setState(State::TxSettling, t);
    settleFromCeRise_ = false;
    schedule(stateTimer_, t + kSettleTime, [this](Picoseconds when) { sendAttempt(when); });
    return;
  }
  // Retransmissions exhausted: the payload stays in the TX FIFO.
  const unsigned lost = std::min((regs_[kObserveTx] >> 4) + 1, 15);
  regs_[kObserveTx] = static_cast<std::uint8_t>((lost << 4) | (regs_[kObserveTx] & 0x0F));
  setFlags(kMaxRt, t);
  finishTransaction(t);
}

void Nrf24l01::ackReceived(const Transmission& packet, Picoseconds t) {
  auto& tr = *tx_;
  stateTimer_.cancel();
  windowTimer_.cancel();
  listenTimer_.cancel();
  ackListening_ = false;
  lastSent_ = tr.entry;
  if (!tr.reuse) removeTxEntry(tr.entry.serial);
  std::uint8_t flags = kTxDs;
  if (!packet.frame.payload.empty()) {
    if (rxFifo_.size() < kFifoDepth) {
      rxFifo_.push_back(RxEntry{0, packet.frame.payload});
      flags |= kRxDr;
    } else {
      trace_.info(t, name_, "ACK payload lost: the RX FIFO is full");
    }
  }
  setFlagsAfterTirq(flags, t);
  finishTransaction(t);
}

void Nrf24l01::finishTransaction(Picoseconds t) {
  tx_.reset();
  setState(State::StandbyI, t);
  evaluate(t);
}

void Nrf24l01::removeTxEntry(std::uint64_t serial) {
  txFifo_.erase(std::remove_if(txFifo_.begin(), txFifo_.end(),
                               [serial](const TxEntry& e) { return e.serial == serial; }),
                txFifo_.end());
}

// ---------------------------------------------------------------------------
// Receiving

std::optional<unsigned> Nrf24l01::matchPipe(const Frame& frame) const {
  if (frame.channel != regs_[kRfCh] || frame.rateKbps != rateKbps() ||
      frame.address.size() != addressWidth() || frame.crcBytes != crcBytes() ||
      frame.packetControl != !plainShockBurst()) {
    return std::nullopt;
  }
  if (state_ == State::AckWait) {
    // The PTX takes the ACK on pipe 0, whatever RX_PW_P0 and EN_RXADDR hold.
    if (frame.ack && frame.address == pipeAddressMsbFirst(0)) return 0u;
    return std::nullopt;
  }
  for (unsigned pipe = 0; pipe < 6; ++pipe) {
    if ((regs_[kEnRxAddr] >> pipe) & 1) {
      if (frame.address == pipeAddressMsbFirst(pipe)) return pipe;
    }
  }
  return std::nullopt;
}

void Nrf24l01::airStart(const Transmission& packet) {
  const bool listening = state_ == State::Listening || (state_ == State::AckWait && ackListening_);
  if (!listening || packet.lost) return;
  const auto pipe = matchPipe(packet.frame);
  if (!pipe) {
    if (state_ == State::AckWait && packet.frame.ack &&
        packet.frame.address == txAddressMsbFirst()) {
      trace_.info(packet.start, name_,
                  "an ACK for TX_ADDR is on the air, but RX_ADDR_P0 differs: the ACK is taken on "
                  "pipe 0 only, so it is not heard");
    }
    return;
  }
  if (state_ == State::AckWait && packet.addressEnd > tx_->windowEnd) return;
  if (receiving_) {
    // Two packets for us at once: neither can be decoded.
    receiving_->collided = true;
    trace_.info(packet.start, name_, "two packets overlap on the air: collision");
    return;
  }
  receiving_ = Reception{packet.id, *pipe, rxEpoch_};
  reportActivity(packet.start);
}

void Nrf24l01::airEnd(const Transmission& packet) {
  if (!receiving_ || receiving_->id != packet.id) return;
  const Reception r = *receiving_;
  receiving_.reset();
  const auto pipe = matchPipe(packet.frame);  // the configuration may have changed meanwhile
  const bool ok = !r.collided && r.epoch == rxEpoch_ && !packet.cut && pipe && *pipe == r.pipe;
  const Picoseconds t = packet.end;
  if (state_ == State::AckWait && tx_) {
    if (ok) {
      ackReceived(packet, t);
    } else if (!windowTimer_.pending()) {
      noAckReceived(std::max(t, tx_->windowEnd));
    } else {
      reportActivity(t);  // back to standby-I if the minimum RX time is over
    }
    return;
  }
  if (state_ == State::Listening && ok) rxPacket(packet, r.pipe, t);
}

void Nrf24l01::rxPacket(const Transmission& packet, unsigned pipe, Picoseconds t) {
  const Frame& frame = packet.frame;
  const std::size_t size = frame.payload.size();
  if (dynamicPayload(pipe)) {
    if (size == 0 || size > kMaxPayload) return;
  } else {
    const unsigned width = regs_[kRxPwP0 + pipe];
    if (width == 0 || width != size) {
      trace_.info(t, name_,
                  format("%zu-byte packet on pipe %u not received: RX_PW_P%u is %u", size, pipe,
                         pipe, width));
      return;
    }
  }
  if (rxFifo_.size() >= kFifoDepth) {
    trace_.info(t, name_, format("RX FIFO full: packet on pipe %u lost, no ACK", pipe));
    return;
  }
  regs_[kRpd] = 1;
  const bool autoAck = (regs_[kEnAa] >> pipe) & 1;
  const std::pair<unsigned, std::uint16_t> id{frame.pid, packet.crc};
  const bool copy = autoAck && lastPidCrc_[pipe] == id;
  if (autoAck) lastPidCrc_[pipe] = id;
  std::uint8_t flags = 0;
  if (copy) {
    trace_.info(t, name_,
                format("packet with PID %u on pipe %u is a copy of the last one: ACKed, not "
                       "stored",
                       frame.pid, pipe));
  } else {
    rxFifo_.push_back(RxEntry{pipe, frame.payload});
    flags |= kRxDr;
    if (autoAck && ackPayloadInFlight_[pipe]) {
      // A new packet tells that the PTX got the ACK with our payload.
      removeTxEntry(*ackPayloadInFlight_[pipe]);
      ackPayloadInFlight_[pipe].reset();
      flags |= kTxDs;
    }
  }
  if (flags) setFlags(flags, t);
  if (!autoAck || frame.noAck) return;
  if (!ackPayloadInFlight_[pipe]) {
    for (const auto& entry : txFifo_) {
      if (entry.ackPayload && entry.pipe == pipe) {
        ackPayloadInFlight_[pipe] = entry.serial;
        break;
      }
    }
  }
  sendAck(pipe, frame.pid, ackPayloadInFlight_[pipe], t);
}

void Nrf24l01::sendAck(unsigned pipe, unsigned pid, std::optional<std::uint64_t> payloadSerial,
                       Picoseconds t) {
  stateTimer_.cancel();
  setState(State::AckSending, t);
  schedule(stateTimer_, t + kSettleTime, [this, pipe, pid, payloadSerial](Picoseconds when) {
    Frame frame;
    frame.channel = regs_[kRfCh];
    frame.rateKbps = rateKbps();
    frame.address = pipeAddressMsbFirst(pipe);  // answered on the address it came on
    frame.pid = pid;
    frame.crcBytes = crcBytes();
    frame.ack = true;
    if (payloadSerial) {
      for (const auto& entry : txFifo_) {
        if (entry.serial == *payloadSerial) frame.payload = entry.payload;
      }
    }
    const Transmission& packet = air_.transmit(*this, name_, std::move(frame), when);
    ackAirId_ = packet.id;
    reportActivity(when);
    schedule(stateTimer_, packet.end, [this](Picoseconds end) {
      ackAirId_.reset();
      // Back to RX through the PLL settling.
      setState(State::StandbyI, end);
      evaluate(end);
    });
  });
}

}  // namespace vboard::radio
