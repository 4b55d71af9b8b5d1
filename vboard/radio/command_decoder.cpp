/*
 * Plays the chip's side of each SPI transaction. selected() clears the per-transaction buffers and
 * shifts out STATUS. byteDone() takes the first complete byte as the command and appends later
 * bytes as data. deselected() applies the command when CSN rises. Read commands latch their data
 * as soon as the command byte is in, so the bytes shifted out show the state at that moment.
 * Writes, flushes and payload pushes change ChipState in execute(), after which the chip is asked
 * to update its IRQ and re-evaluate its state. Misuse is reported to the trace as info, warning or
 * fault.
 */
#include "vboard/radio/command_decoder.h"

#include <algorithm>
#include <utility>

#include "vboard/radio/text.h"

namespace vboard::radio {

namespace {

const char* registerName(std::uint8_t address) { return registerInfo(address).name; }

// Any bit other than the two named ones is reported as EN_DPL.
const char* featureName(std::uint8_t bit) {
  switch (bit) {
    case kEnDynAck:
      return "EN_DYN_ACK";
    case kEnAckPay:
      return "EN_ACK_PAY";
    default:
      return "EN_DPL";
  }
}

}  // namespace

std::uint8_t CommandDecoder::selected(Picoseconds t) {
  // The check runs once per CE rise: the first CSN fall while ceRiseChecked is false compares
  // against lastCeRise. For example, CSN falling 2.5 us after CE rose warns 1.5 us short.
  if (!s_.ceRiseChecked) {
    s_.ceRiseChecked = true;
    if (s_.ce && t - s_.lastCeRise < kCeToCsn) {
      trace_.warning(t, name_,
                     format("CSN fell %.3f us after CE rose; Tpece2csn asks for 4 us (%.3f us "
                            "short)",
                            toMicroseconds(t - s_.lastCeRise),
                            toMicroseconds(kCeToCsn - (t - s_.lastCeRise))));
    }
  }
  // Everything left from the previous transaction is dropped, so no command carries bytes across a
  // CSN rise.
  s_.command.reset();
  s_.data.clear();
  s_.readData.clear();
  s_.mosiBytes.clear();
  s_.misoBytes.clear();
  // STATUS is shifted out while the command byte comes in.
  s_.misoBytes.push_back(s_.status());
  return s_.misoBytes.back();
}

void CommandDecoder::clockedUnframed(Picoseconds t) {
  // A command starts only on a falling CSN: a chip select held low since
  // power-on (a floating line driven low) frames nothing.
  if (s_.unframedWarned) return;
  // Warns only once, since nothing here clears unframedWarned again.
  s_.unframedWarned = true;
  trace_.warning(t, name_,
                 "SCK clocked while CSN has been low since power-on without falling: the "
                 "chip ignores these bits until CSN rises and falls again");
}

void CommandDecoder::violation(SpiViolation v, Picoseconds measured, Picoseconds t) {
  switch (v) {
    case SpiViolation::ClockHighAtSelect:
      trace_.fault(t, name_,
                   "SCK was high when CSN fell: the master idles its clock high (SPI mode 2 or "
                   "3); the chip needs mode 0 (clock idle low, data sampled on the rising edge)");
      break;
    case SpiViolation::ClockTooFast:
      // measured is the SCK period in picoseconds, so 1e6 divided by it gives MHz. A 50000 ps
      // period prints as 20 MHz.
      trace_.fault(t, name_,
                   format("SCK at %.2f MHz: the chip's SPI runs at most at 10 MHz",
                          1e6 / static_cast<double>(measured)));
      break;
    case SpiViolation::SetupTooShort:
    case SpiViolation::HoldTooShort: {
      const bool setup = v == SpiViolation::SetupTooShort;
      trace_.fault(t, name_,
                   format("MOSI changed %.3f ns %s a rising SCK edge (%s time 2 ns): the master "
                          "shifts data out on the rising edge (SPI mode 1); the chip samples on "
                          "it (mode 0)",
                          static_cast<double>(measured) / 1000.0, setup ? "before" : "after",
                          setup ? "setup" : "hold"));
      break;
    }
  }
}

std::uint8_t CommandDecoder::byteDone(std::uint8_t byte, std::uint8_t, Picoseconds t) {
  s_.mosiBytes.push_back(byte);
  // The first complete byte after CSN falls is the command, and read data is latched right then,
  // before the following byte is shifted out. The second parameter is not used.
  if (!s_.command) {
    s_.command = decodeCommand(byte);
    if (s_.command->reads()) latchReadData(*s_.command, t);
  } else {
    s_.data.push_back(byte);
  }
  // The returned byte goes out on MISO during the next byte, so misoBytes stays one ahead of
  // mosiBytes until deselected() trims it.
  s_.misoBytes.push_back(nextOutByte());
  return s_.misoBytes.back();
}

void CommandDecoder::latchReadData(const Command& command, Picoseconds t) {
  // A feature-gated command whose FEATURE bit is clear latches nothing and therefore shifts out
  // zeros; execute() warns about it at CSN rise.
  const bool enabled = command.feature == 0 || (s_.regs[kFeature] & command.feature);
  if (!enabled) return;
  switch (command.opcode) {
    case Opcode::ReadRegister:
      // RPD is sampled just before it is copied, so the read sees the detector at the moment the
      // command byte completes.
      if (command.operand == kRpd) chip_.sampleRpd(t);
      s_.readData = s_.readRegisterBytes(command.operand);
      break;
    case Opcode::ReadRxPayload:
      // The payload is only copied here. It is removed in execute(), and only if at least one data
      // byte was clocked.
      if (!s_.rxFifo.empty()) s_.readData = s_.rxFifo.front().payload;
      break;
    case Opcode::ReadRxPayloadWidth:
      // Gives the width of the head entry, or 0 when the RX FIFO is empty.
      s_.readData = {
          static_cast<std::uint8_t>(s_.rxFifo.empty() ? 0 : s_.rxFifo.front().payload.size())};
      break;
    default:
      break;
  }
}

std::uint8_t CommandDecoder::nextOutByte() const {
  // Bytes after the command byte: a read command's data; anything else shifts
  // out zeros (the datasheet leaves MISO undefined there).
  const std::size_t index = s_.data.size();
  // index counts the data bytes already received. Right after the command byte it is 0, so
  // readData[0] goes out during the first data byte, and bytes past the latched data read 0x00.
  return index < s_.readData.size() ? s_.readData[index] : 0x00;
}

void CommandDecoder::deselected(unsigned bits, Picoseconds t) {
  if (bits != 0) {
    trace_.warning(t, name_,
                   format("CSN rose after %u bits of byte %zu: the incomplete byte is ignored",
                          bits, s_.mosiBytes.size() + 1));
  }
  // misoBytes holds one byte more than mosiBytes, the one prepared for a byte that never
  // completed. Trimming pairs the two for the trace.
  s_.misoBytes.resize(s_.mosiBytes.size());
  if (trace_.active()) trace_.emit(t, name_, SpiTransaction{s_.mosiBytes, s_.misoBytes});
  // A transaction with no complete byte has no command and changes nothing.
  if (!s_.command) return;
  // execute() runs first, so updateIrq() and evaluate() see the registers and FIFOs as the command
  // left them.
  execute(*s_.command, t);
  chip_.updateIrq(t);
  chip_.evaluate(t);
}

void CommandDecoder::execute(const Command& command, Picoseconds t) {
  const std::size_t n = s_.data.size();
  // This repeats the gate in latchReadData(): a gated command is ignored entirely, reads included.
  if (command.feature != 0 && !(s_.regs[kFeature] & command.feature)) {
    trace_.warning(t, name_,
                   format("%s needs FEATURE.%s: ignored%s", command.name,
                          featureName(command.feature), command.reads() ? ", read 0x00" : ""));
    return;
  }
  switch (command.opcode) {
    case Opcode::FlushTx:
    case Opcode::FlushRx:
    case Opcode::ReuseTxPayload:
    case Opcode::Nop:
      // These commands take no data bytes, so extra ones are only reported.
      if (n > 0) {
        trace_.info(
            t, name_,
            format("%s with %zu data bytes: the %zu beyond 0 are ignored", command.name, n, n));
      }
      break;
    default:
      break;
  }

  switch (command.opcode) {
    case Opcode::ReadRegister:
      readRegisterDone(command.operand, t);
      break;
    case Opcode::WriteRegister:
      writeRegister(command.operand, s_.data, t);
      break;
    case Opcode::ReadRxPayload:
      if (s_.rxFifo.empty()) {
        trace_.warning(t, name_, "R_RX_PAYLOAD with the RX FIFO empty: read 0x00");
      } else if (n == 0) {
        trace_.info(t, name_, "R_RX_PAYLOAD without data byte: the payload stays in the RX FIFO");
      } else {
        // The payload is deleted from the FIFO once read, however many bytes were read.
        s_.lastRead = std::move(s_.rxFifo.front());
        s_.rxFifo.pop_front();
      }
      break;
    case Opcode::ReadRxPayloadWidth:
      break;
    case Opcode::WriteTxPayload:
    case Opcode::WriteTxPayloadNoAck:
    case Opcode::WriteAckPayload:
      pushTxPayload(command, t);
      break;
    case Opcode::FlushTx:
      // Flushing also ends payload reuse and forgets, for every pipe, which ACK payload is in
      // flight, because those entries are gone.
      s_.txFifo.clear();
      s_.reuse = false;
      for (auto& inFlight : s_.ackPayloadInFlight) inFlight.reset();
      break;
    case Opcode::FlushRx:
      if (s_.state == RadioState::AckSending) {
        trace_.warning(t, name_,
                       "FLUSH_RX while an ACK is being sent (the datasheet advises against it)");
      }
      // The RX FIFO is cleared even during an ACK, after the warning.
      s_.rxFifo.clear();
      break;
    case Opcode::ReuseTxPayload:
      if (!s_.lastSent) {
        trace_.warning(t, name_, "REUSE_TX_PL before any payload was sent: ignored");
        break;
      }
      // During a transaction, reuse is still set after the warning.
      if (s_.tx) {
        trace_.warning(t, name_, "REUSE_TX_PL during a transmission (the datasheet forbids it)");
      }
      s_.reuse = true;
      break;
    case Opcode::Nop:
      break;
    case Opcode::Unknown:
      trace_.warning(
          t, name_,
          format("command 0x%02X is not in the nRF24L01+ command set: ignored", command.operand));
      break;
  }
}

void CommandDecoder::readRegisterDone(std::uint8_t address, Picoseconds t) {
  const std::size_t n = s_.data.size();
  // Only reports over-long reads, since nextOutByte() already shifted out the bytes as they came.
  // For example, a one-byte register read with 3 data bytes reads 2 bytes of 0x00.
  if (n > s_.readData.size()) {
    trace_.info(t, name_,
                format("R_REGISTER %s read with %zu bytes; the register has %zu: the extra bytes "
                       "read 0x00",
                       registerName(address), n, s_.readData.size()));
  }
}

void CommandDecoder::pushTxPayload(const Command& command, Picoseconds t) {
  const bool ackPayload = command.opcode == Opcode::WriteAckPayload;
  // Only W_ACK_PAYLOAD has a pipe, taken from the command's operand; TX payloads use pipe 0.
  // Because pipe is unsigned, only the upper bound needs checking.
  const unsigned pipe = ackPayload ? command.operand : 0;
  if (pipe > 5) {
    trace_.warning(t, name_, format("W_ACK_PAYLOAD for pipe %u (0 to 5 only): ignored", pipe));
    return;
  }
  std::vector<std::uint8_t> payload = s_.data;
  if (payload.empty()) {
    trace_.warning(t, name_, format("%s without payload byte: nothing queued", command.name));
    return;
  }
  // Payloads longer than kMaxPayload are cut down to it, not rejected.
  if (payload.size() > kMaxPayload) {
    trace_.warning(
        t, name_,
        format("%s with %zu bytes: only the first 32 are kept", command.name, payload.size()));
    payload.resize(kMaxPayload);
  }
  // Reuse ends before the full-FIFO check, so even a W_TX_PAYLOAD that gets dropped stops reuse.
  if (!ackPayload) s_.reuse = false;  // W_TX_PAYLOAD ends TX payload reuse
  if (s_.txFifo.size() >= kFifoDepth) {
    trace_.warning(t, name_,
                   format("TX FIFO full: %s payload of %zu bytes dropped (%s)", command.name,
                          payload.size(), hex(payload).c_str()));
    return;
  }
  TxEntry entry;
  // Every queued entry gets a fresh serial, by which removeTxEntry() can find it later. pid stays
  // empty here.
  entry.serial = s_.nextSerial++;
  entry.payload = std::move(payload);
  entry.noAck = command.opcode == Opcode::WriteTxPayloadNoAck;
  entry.ackPayload = ackPayload;
  entry.pipe = pipe;
  s_.txFifo.push_back(std::move(entry));
}

void CommandDecoder::writeRegister(std::uint8_t address, const std::vector<std::uint8_t>& data,
                                   Picoseconds t) {
  const char* name = registerName(address);
  if (data.empty()) {
    trace_.info(t, name_, format("W_REGISTER %s without data byte: nothing written", name));
    return;
  }
  const RegisterInfo& rule = registerInfo(address);
  if (rule.kind == RegisterKind::Status) {
    // Writing 1 clears a flag; the other bits are read-only. Allowed in every
    // mode: servicing the interrupt flags is what a controller does at any time.
    s_.regs[kStatus] &= static_cast<std::uint8_t>(~(data[0] & kFlags));
    if (data.size() > 1) {
      trace_.info(
          t, name_,
          format("W_REGISTER STATUS with %zu data bytes: only the first is used", data.size()));
    }
    chip_.updateIrq(t);
    return;
  }
  // Writes in TX or RX mode are still applied after the warning. STATUS writes return before this
  // check.
  if (s_.active()) {
    trace_.warning(t, name_,
                   format("W_REGISTER %s in %s: applied, but the chip expects standby or "
                          "power-down for configuration writes",
                          name, radioStateName(s_.state)));
  }
  if (rule.kind == RegisterKind::Test) {
    trace_.warning(
        t, name_,
        format("W_REGISTER to %s: not a user register (reserved for test), ignored", name));
    return;
  }
  if (rule.kind == RegisterKind::ReadOnly) {
    trace_.info(t, name_, format("W_REGISTER %s: read-only register, ignored", name));
    return;
  }
  if (rule.kind == RegisterKind::Address) {
    // The register holds 5 bytes, least significant first; a shorter write
    // leaves the upper bytes as they were. SETUP_AW picks how many are used.
    auto& target = s_.regs.addressRegister(address);
    // count caps the copy at the register's size, so a 7-byte write stores 5 bytes and reports 2
    // as ignored.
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
  std::uint8_t value = data[0];
  // Reserved bits are reported here and then masked out, together with every other bit that is not
  // writable.
  if (value & rule.reserved) {
    trace_.warning(t, name_,
                   format("W_REGISTER %s 0x%02X sets reserved bits 0x%02X (only 0 allowed): they "
                          "are not stored",
                          name, value, value & rule.reserved));
  }
  value &= rule.writable;
  // The check runs after masking, so a write whose only set bits are not writable also counts as
  // width code 00 and is ignored.
  if (address == kSetupAw && value == 0) {
    trace_.warning(t, name_, "W_REGISTER SETUP_AW with the illegal width code 00: ignored");
    return;
  }
  // RX_PW_P0 to RX_PW_P5 are consecutive addresses. A width above 32 is still stored; it is only
  // warned about.
  if (address >= kRxPwP0 && address < kRxPwP0 + 6 && value > kMaxPayload) {
    trace_.warning(
        t, name_,
        format("W_REGISTER %s %u: widths go up to 32, the pipe will receive nothing", name, value));
  }
  if (address == kRfCh) s_.regs[kObserveTx] &= 0x0F;  // writing RF_CH resets PLOS_CNT
  // Clearing warnedArd lets the ARD warning be given again once SETUP_RETR, RF_SETUP or SETUP_AW
  // change.
  if (address == kSetupRetr || address == kRfSetup || address == kSetupAw) s_.warnedArd = false;
  s_.regs[address] = value;
  // CONFIG holds the interrupt masks, so the IRQ is re-evaluated; a change to RF_SETUP is reported
  // as possible power activity.
  if (address == kConfig) chip_.updateIrq(t);
  if (address == kRfSetup) chip_.reportActivity(t);
}

}  // namespace vboard::radio
