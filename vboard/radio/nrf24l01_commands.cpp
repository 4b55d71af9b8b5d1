// The chip as an SPI slave: the command decoder and the register file's
// reads and writes.
#include <algorithm>
#include <utility>

#include "vboard/radio/nrf24l01.h"
#include "vboard/radio/text.h"

namespace vboard::radio {

namespace {

// An address register holds several bytes; all other registers hold one.
bool isAddressRegister(std::uint8_t address) {
  return registerInfo(address).kind == RegisterKind::Address;
}

const char* registerName(std::uint8_t address) { return registerInfo(address).name; }

}  // namespace

// Starts an SPI transaction on a CSN fall. The buffers of the last command are cleared, and the
// STATUS byte is returned as the first byte shifted out.
std::uint8_t Nrf24l01::selected(Picoseconds t) {
  if (!s_.ceRiseChecked) {
    s_.ceRiseChecked = true;
    // For example, CE rising at 0 and CSN falling at 1.5 us is 2.5 us short of the 4 us.
    if (s_.ce && t - s_.lastCeRise < kCeToCsn) {
      trace_.warning(t, name_,
                     format("CSN fell %.3f us after CE rose; Tpece2csn asks for 4 us (%.3f us "
                            "short)",
                            toMicroseconds(t - s_.lastCeRise),
                            toMicroseconds(kCeToCsn - (t - s_.lastCeRise))));
    }
  }
  s_.command.reset();
  s_.data.clear();
  s_.readData.clear();
  s_.mosiBytes.clear();
  s_.misoBytes.clear();
  // STATUS is shifted out while the command byte comes in.
  s_.misoBytes.push_back(status());
  return s_.misoBytes.back();
}

void Nrf24l01::clockedUnframed(Picoseconds t) {
  // A command starts only on a falling CSN: a chip select held low since
  // power-on (a floating line driven low) frames nothing.
  if (s_.unframedWarned) return;
  // The warning is given once only, not for every clocked bit.
  s_.unframedWarned = true;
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

// The first byte of a transaction is the command; every later one is data. The byte returned is
// what MISO shifts out during the next byte.
std::uint8_t Nrf24l01::byteDone(std::uint8_t byte, std::uint8_t, Picoseconds t) {
  s_.mosiBytes.push_back(byte);
  if (!s_.command) {
    // Decoded at once, so a read's data is ready for the very next byte.
    commandByte(byte, t);
  } else {
    s_.data.push_back(byte);
  }
  s_.misoBytes.push_back(nextOutByte());
  return s_.misoBytes.back();
}

void Nrf24l01::commandByte(std::uint8_t command, Picoseconds /*t*/) {
  s_.command = command;
  // Read commands latch what they shift out when their command byte is complete.
  if ((command & 0xE0) == 0x00) {
    s_.readData = readRegisterBytes(command & 0x1F);
  } else if (command == kRRxPayload) {
    // With the RX FIFO empty, readData stays empty and the data bytes read 0x00.
    if (!s_.rxFifo.empty()) s_.readData = s_.rxFifo.front().payload;
  } else if (command == kRRxPlWid) {
    if (s_.regs[kFeature] & kEnDpl) {
      // The width of the payload at the RX FIFO's head, or 0 when the FIFO is empty.
      s_.readData = {
          static_cast<std::uint8_t>(s_.rxFifo.empty() ? 0 : s_.rxFifo.front().payload.size())};
    }
  }
}

std::uint8_t Nrf24l01::nextOutByte() const {
  // Bytes after the command byte: a read command's data; anything else shifts
  // out zeros (the datasheet leaves MISO undefined there).
  const std::size_t index = s_.data.size();
  return index < s_.readData.size() ? s_.readData[index] : 0x00;
}

void Nrf24l01::deselected(unsigned bits, Picoseconds t) {
  if (bits != 0) {
    trace_.warning(t, name_,
                   format("CSN rose after %u bits of byte %zu: the incomplete byte is ignored",
                          bits, s_.mosiBytes.size() + 1));
  }
  // misoBytes holds one byte more than mosiBytes: the byte queued for a clock that never came.
  // Trimming it pairs the two in the trace.
  s_.misoBytes.resize(s_.mosiBytes.size());
  if (trace_.active()) trace_.emit(t, name_, SpiTransaction{s_.mosiBytes, s_.misoBytes});
  // Without a complete command byte there is nothing to apply.
  if (!s_.command) return;

  const std::uint8_t c = *s_.command;
  const std::size_t n = s_.data.size();
  auto excess = [&](const char* what, std::size_t allowed) {
    if (n > allowed) {
      trace_.info(t, name_,
                  format("%s with %zu data bytes: the %zu beyond %zu are ignored", what, n,
                         n - allowed, allowed));
    }
  };

  // Reads were answered as their bytes went out; here only an over-long read is reported.
  if ((c & 0xE0) == 0x00) {
    const std::uint8_t address = c & 0x1F;
    if (n > s_.readData.size()) {
      trace_.info(t, name_,
                  format("R_REGISTER %s read with %zu bytes; the register has %zu: the extra bytes "
                         "read 0x00",
                         registerName(address), n, s_.readData.size()));
    }
  } else if ((c & 0xE0) == 0x20) {
    writeRegister(c & 0x1F, s_.data, t);
  } else if (c == kRRxPayload) {
    if (s_.rxFifo.empty()) {
      trace_.warning(t, name_, "R_RX_PAYLOAD with the RX FIFO empty: read 0x00");
    } else if (n == 0) {
      trace_.info(t, name_, "R_RX_PAYLOAD without data byte: the payload stays in the RX FIFO");
    } else {
      // The payload is deleted from the FIFO once read, however many bytes were read.
      s_.rxFifo.pop_front();
    }
  } else if (c == kRRxPlWid) {
    if (!(s_.regs[kFeature] & kEnDpl)) {
      trace_.warning(t, name_, "R_RX_PL_WID needs FEATURE.EN_DPL: ignored, read 0x00");
    }
  } else if (c == kWTxPayload) {
    pushTxPayload(s_.data, false, false, 0, "W_TX_PAYLOAD", t);
  } else if (c == kWTxPayloadNoAck) {
    if (!(s_.regs[kFeature] & kEnDynAck)) {
      trace_.warning(t, name_, "W_TX_PAYLOAD_NOACK needs FEATURE.EN_DYN_ACK: ignored");
    } else {
      pushTxPayload(s_.data, true, false, 0, "W_TX_PAYLOAD_NOACK", t);
    }
  } else if ((c & 0xF8) == 0xA8) {
    const unsigned pipe = c & 0x07;
    if (!(s_.regs[kFeature] & kEnAckPay)) {
      trace_.warning(t, name_, "W_ACK_PAYLOAD needs FEATURE.EN_ACK_PAY: ignored");
    } else if (pipe > 5) {
      trace_.warning(t, name_, format("W_ACK_PAYLOAD for pipe %u (0 to 5 only): ignored", pipe));
    } else {
      pushTxPayload(s_.data, false, true, pipe, "W_ACK_PAYLOAD", t);
    }
  } else if (c == kFlushTx) {
    excess("FLUSH_TX", 0);
    // FLUSH_TX also ends payload reuse and forgets which ACK payloads were in flight.
    s_.txFifo.clear();
    s_.reuse = false;
    for (auto& inFlight : s_.ackPayloadInFlight) inFlight.reset();
  } else if (c == kFlushRx) {
    excess("FLUSH_RX", 0);
    if (s_.state == State::AckSending) {
      trace_.warning(t, name_,
                     "FLUSH_RX while an ACK is being sent (the datasheet advises against it)");
    }
    s_.rxFifo.clear();
  } else if (c == kReuseTxPl) {
    excess("REUSE_TX_PL", 0);
    if (!s_.lastSent) {
      trace_.warning(t, name_, "REUSE_TX_PL before any payload was sent: ignored");
    } else {
      if (s_.tx) {
        trace_.warning(t, name_, "REUSE_TX_PL during a transmission (the datasheet forbids it)");
      }
      s_.reuse = true;
    }
  } else if (c == kNop) {
    excess("NOP", 0);
  } else {
    trace_.warning(t, name_,
                   format("command 0x%02X is not in the nRF24L01+ command set: ignored", c));
  }
  // Every command ends here: a write may have changed the IRQ masks, PWR_UP or PRIM_RX, or filled
  // the TX FIFO, so both the pin and the state are brought up to date.
  updateIrq(t);
  evaluate(t);
}

// Queues a payload for sending or, with ack set, as the ACK payload for a pipe. Empty payloads are
// refused and over-long ones cut to 32 bytes; a full FIFO drops the payload.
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
  // This happens before the FIFO check, so reuse ends even when the payload is then dropped.
  if (!ack) s_.reuse = false;  // W_TX_PAYLOAD ends TX payload reuse
  if (s_.txFifo.size() >= kFifoDepth) {
    trace_.warning(t, name_,
                   format("TX FIFO full: %s payload of %zu bytes dropped (%s)", command,
                          payload.size(), hex(payload).c_str()));
    return;
  }
  TxEntry entry;
  // serial rises by one with each entry queued.
  entry.serial = s_.nextSerial++;
  entry.payload = std::move(payload);
  entry.noAck = noAck;
  entry.ackPayload = ack;
  entry.pipe = pipe;
  s_.txFifo.push_back(std::move(entry));
}

std::uint8_t Nrf24l01::status() const {
  // RX_P_NO is 7 when the RX FIFO is empty. Shifted into bits 3:1, pipe 2 gives 0x04 and an empty
  // FIFO gives 0x0E; bit 0 is TX_FULL.
  const unsigned pipe = s_.rxFifo.empty() ? 7 : s_.rxFifo.front().pipe;
  return static_cast<std::uint8_t>((s_.regs[kStatus] & kFlags) | (pipe << 1) |
                                   (s_.txFifo.size() >= kFifoDepth ? 1 : 0));
}

std::uint8_t Nrf24l01::fifoStatus() const {
  // Bits 6, 5, 4: TX_REUSE, TX_FULL, TX_EMPTY. Bits 1, 0: RX_FULL, RX_EMPTY.
  std::uint8_t value = 0;
  if (s_.reuse) value |= 0x40;
  if (s_.txFifo.size() >= kFifoDepth) value |= 0x20;
  if (s_.txFifo.empty()) value |= 0x10;
  if (s_.rxFifo.size() >= kFifoDepth) value |= 0x02;
  if (s_.rxFifo.empty()) value |= 0x01;
  return value;
}

// Codes 1, 2 and 3 give 3, 4 and 5 bytes; code 0 is never stored.
unsigned Nrf24l01::addressWidth() const { return (s_.regs[kSetupAw] & 0x03) + 2u; }

unsigned Nrf24l01::rateKbps() const {
  // RF_DR_HIGH is don't care when RF_DR_LOW is set.
  if (s_.regs[kRfSetup] & 0x20) return 250;
  // 0x20 is RF_DR_LOW and 0x08 RF_DR_HIGH.
  return (s_.regs[kRfSetup] & 0x08) ? 2000 : 1000;
}

bool Nrf24l01::plainShockBurst() const {
  // No pipe with auto-acknowledge (EN_AA's low six bits) and ARC, SETUP_RETR's low nibble, at
  // zero.
  return (s_.regs[kEnAa] & 0x3F) == 0 && (s_.regs[kSetupRetr] & 0x0F) == 0;
}

unsigned Nrf24l01::crcBytes() const {
  // EN_CRC is forced high while any EN_AA bit is set.
  const bool enabled = (s_.regs[kConfig] & kEnCrc) || (s_.regs[kEnAa] & 0x3F);
  if (!enabled) return 0;
  return (s_.regs[kConfig] & kCrco) ? 2 : 1;
}

// ARD is SETUP_RETR's upper nibble, in steps of 250 us: code 0 gives 250 us and code 15 gives 4000
// us.
Picoseconds Nrf24l01::ard() const { return ((s_.regs[kSetupRetr] >> 4) + 1) * 250 * kMicrosecond; }

bool Nrf24l01::dynamicPayload(unsigned pipe) const {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << pipe);
  // A pipe has dynamic payload length only with EN_DPL, its DYNPD bit and its EN_AA bit all set.
  return (s_.regs[kFeature] & kEnDpl) && (s_.regs[kDynpd] & bit) && (s_.regs[kEnAa] & bit);
}

// The chip keeps its bytes least significant first and returns them at the current width. An
// address that is not an address register gives an empty vector.
std::vector<std::uint8_t> Nrf24l01::addressBytes(std::uint8_t address) const {
  const unsigned width = addressWidth();
  std::vector<std::uint8_t> out;
  if (address == kRxAddrP0) {
    out.assign(s_.regs.rxAddrP0.begin(), s_.regs.rxAddrP0.begin() + width);
  } else if (address == kRxAddrP1) {
    out.assign(s_.regs.rxAddrP1.begin(), s_.regs.rxAddrP1.begin() + width);
  } else if (address == kTxAddr) {
    out.assign(s_.regs.txAddr.begin(), s_.regs.txAddr.begin() + width);
  } else if (address >= kRxAddrP2 && address < kTxAddr) {
    // Pipes 2 to 5 share RX_ADDR_P1's upper bytes; only their least significant byte is their own.
    out.assign(s_.regs.rxAddrP1.begin(), s_.regs.rxAddrP1.begin() + width);
    out[0] = s_.regs[address];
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
  // Only the five address bits of a command select the register.
  address &= 0x1F;
  switch (address) {
    case kStatus:
      return status();
    case kFifoStatus:
      return fifoStatus();
    case kRxAddrP0:
      return s_.regs.rxAddrP0[0];
    case kRxAddrP1:
      return s_.regs.rxAddrP1[0];
    case kTxAddr:
      return s_.regs.txAddr[0];
    default:
      break;
  }
  // 0x18 to 0x1B and 0x1E to 0x1F are test registers: they read 0.
  if ((address >= 0x18 && address <= 0x1B) || address >= 0x1E) return 0;
  return s_.regs[address];
}

std::vector<std::uint8_t> Nrf24l01::readRegisterBytes(std::uint8_t address) const {
  // A multi-byte read returns an address at the current width; any other register gives one byte.
  if (isAddressRegister(address)) return addressBytes(address);
  return {reg(address)};
}

void Nrf24l01::setFlags(std::uint8_t flags, Picoseconds t) {
  s_.regs[kStatus] |= flags;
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
  s_.pendingFlags |= flags;
  // std::exchange empties pendingFlags when the timer fires, so the flags set later wait for their
  // own TIRQ.
  schedule(irqTimer_, t + tirq(),
           [this](Picoseconds when) { setFlags(std::exchange(s_.pendingFlags, 0), when); });
}

// Applies a W_REGISTER once CSN rises. Test and read-only registers are refused, address registers
// take up to five bytes, and other registers keep only their writable bits.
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
    s_.regs[kStatus] &= static_cast<std::uint8_t>(~(data[0] & kFlags));
    if (data.size() > 1) {
      trace_.info(
          t, name_,
          format("W_REGISTER STATUS with %zu data bytes: only the first is used", data.size()));
    }
    updateIrq(t);
    return;
  }
  // The write is still applied below; the warning only reports the state the chip was in.
  if (active()) {
    trace_.warning(t, name_,
                   format("W_REGISTER %s in %s: applied, but the chip expects standby or "
                          "power-down for configuration writes",
                          name, stateName(s_.state)));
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
    auto& target = s_.regs.addressRegister(address);
    // For example, three bytes written to TX_ADDR replace bytes 0 to 2 and keep bytes 3 and 4.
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
  const RegisterInfo& rule = registerInfo(address);
  std::uint8_t value = data[0];
  // Reserved bits are reported here and stripped by the writable mask below.
  if (value & rule.reserved) {
    trace_.warning(t, name_,
                   format("W_REGISTER %s 0x%02X sets reserved bits 0x%02X (only 0 allowed): they "
                          "are not stored",
                          name, value, value & rule.reserved));
  }
  value &= rule.writable;
  // Checked after masking, so SETUP_AW keeps its previous width.
  if (address == kSetupAw && value == 0) {
    trace_.warning(t, name_, "W_REGISTER SETUP_AW with the illegal width code 00: ignored");
    return;
  }
  // A width above 32 is still stored; the warning says the pipe will receive nothing.
  if (address >= kRxPwP0 && address < kRxPwP0 + 6 && value > kMaxPayload) {
    trace_.warning(
        t, name_,
        format("W_REGISTER %s %u: widths go up to 32, the pipe will receive nothing", name, value));
  }
  // PLOS_CNT is OBSERVE_TX's upper nibble; the retransmit count in the low nibble stays.
  if (address == kRfCh) s_.regs[kObserveTx] &= 0x0F;  // writing RF_CH resets PLOS_CNT
  // A change to any of these can change the ARD check, so its warning may be given again.
  if (address == kSetupRetr || address == kRfSetup || address == kSetupAw) s_.warnedArd = false;
  s_.regs[address] = value;
  // CONFIG holds the IRQ masks; RF_SETUP sets the power and rate in the activity report.
  if (address == kConfig) updateIrq(t);
  if (address == kRfSetup) reportActivity(t);
}

std::vector<std::pair<std::string, std::string>> Nrf24l01::registerDump() const {
  std::vector<std::pair<std::string, std::string>> out;
  // Address registers are shown most significant byte first at the current width.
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

}  // namespace vboard::radio
