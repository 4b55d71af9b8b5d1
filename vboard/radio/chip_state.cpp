/*
 * Derives what the chip shows over SPI from the shared ChipState. STATUS and FIFO_STATUS are
 * computed from the stored flags and the current FIFO contents, not stored, and reg() sends those
 * two registers and the multi-byte address registers to the right source before falling back to
 * the register file. active() splits the power and standby states from TX, RX and ESB states, and
 * removeTxEntry drops a queued TX payload by its serial.
 */
#include "vboard/radio/chip_state.h"

#include <algorithm>

namespace vboard::radio {

const char* radioStateName(RadioState state) {
  switch (state) {
    case RadioState::PowerDown:
      return "power-down";
    case RadioState::StartUp:
      return "start-up";
    case RadioState::StandbyI:
      return "standby-I";
    case RadioState::StandbyII:
      return "standby-II";
    case RadioState::TxSettling:
      return "TX settling";
    case RadioState::Transmitting:
      return "TX mode";
    case RadioState::AckWait:
      return "TX mode (waiting for the ACK)";
    case RadioState::RxSettling:
      return "RX settling";
    case RadioState::Listening:
      return "RX mode";
    case RadioState::AckSending:
      return "RX mode (sending an ACK)";
  }
  return "?";
}

std::uint8_t ChipState::status() const {
  // RX_P_NO is the pipe of the oldest RX entry, or 7 with the RX FIFO empty, shifted into bits
  // 3:1. For example, pipe 2 with a full TX FIFO and no flags set gives (2 << 1) | 1 = 0x05.
  const unsigned pipe = rxFifo.empty() ? 7 : rxFifo.front().pipe;
  return static_cast<std::uint8_t>((regs[kStatus] & kFlags) | (pipe << 1) |
                                   (txFifo.size() >= kFifoDepth ? 1 : 0));
}

std::uint8_t ChipState::fifoStatus() const {
  std::uint8_t value = 0;
  // Bit 6 is TX_REUSE, bits 5 and 4 are TX full and empty, and bits 1 and 0 are RX full and empty.
  // With both FIFOs empty and no reuse the value is 0x11.
  if (reuse) value |= 0x40;
  if (txFifo.size() >= kFifoDepth) value |= 0x20;
  if (txFifo.empty()) value |= 0x10;
  if (rxFifo.size() >= kFifoDepth) value |= 0x02;
  if (rxFifo.empty()) value |= 0x01;
  return value;
}

std::uint8_t ChipState::reg(std::uint8_t address) const {
  // Only the low 5 bits select a register, so 0x2A reads the same as 0x0A.
  address &= 0x1F;
  switch (address) {
    case kStatus:
      return status();
    case kFifoStatus:
      return fifoStatus();
    // An address register holds several bytes, and a one-byte read gives its first, least
    // significant one.
    case kRxAddrP0:
      return regs.rxAddrP0[0];
    case kRxAddrP1:
      return regs.rxAddrP1[0];
    case kTxAddr:
      return regs.txAddr[0];
    default:
      break;
  }
  // Test registers always read 0, whatever the register file holds.
  if (registerInfo(address).kind == RegisterKind::Test) return 0;
  return regs[address];
}

std::vector<std::uint8_t> ChipState::readRegisterBytes(std::uint8_t address) const {
  if (registerInfo(address).kind == RegisterKind::Address) return regs.addressBytes(address);
  return {reg(address)};
}

bool ChipState::active() const {
  switch (state) {
    case RadioState::PowerDown:
    case RadioState::StartUp:
    case RadioState::StandbyI:
    case RadioState::StandbyII:
      return false;
    default:
      return true;
  }
}

void ChipState::removeTxEntry(std::uint64_t serial) {
  // Erases every entry carrying that serial, and does nothing when none does.
  txFifo.erase(std::remove_if(txFifo.begin(), txFifo.end(),
                              [serial](const TxEntry& e) { return e.serial == serial; }),
               txFifo.end());
}

}  // namespace vboard::radio
