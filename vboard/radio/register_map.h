// The nRF24L01+ register map as data (Table 27): each register's address,
// name, reset value, the bits a W_REGISTER stores and the reserved bits that
// must be written as 0, and what kind of register it is; the command set
// (Table 19); and the register file the chip holds, at its reset values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vboard/core/time.h"

namespace vboard::radio {

// Register addresses (Table 27).
inline constexpr std::uint8_t kConfig = 0x00;
inline constexpr std::uint8_t kEnAa = 0x01;
inline constexpr std::uint8_t kEnRxAddr = 0x02;
inline constexpr std::uint8_t kSetupAw = 0x03;
inline constexpr std::uint8_t kSetupRetr = 0x04;
inline constexpr std::uint8_t kRfCh = 0x05;
inline constexpr std::uint8_t kRfSetup = 0x06;
inline constexpr std::uint8_t kStatus = 0x07;
inline constexpr std::uint8_t kObserveTx = 0x08;
inline constexpr std::uint8_t kRpd = 0x09;
inline constexpr std::uint8_t kRxAddrP0 = 0x0A;
inline constexpr std::uint8_t kRxAddrP1 = 0x0B;
inline constexpr std::uint8_t kRxAddrP2 = 0x0C;
inline constexpr std::uint8_t kTxAddr = 0x10;
inline constexpr std::uint8_t kRxPwP0 = 0x11;
inline constexpr std::uint8_t kFifoStatus = 0x17;
inline constexpr std::uint8_t kDynpd = 0x1C;
inline constexpr std::uint8_t kFeature = 0x1D;

// CONFIG bits.
inline constexpr std::uint8_t kPrimRx = 0x01;
inline constexpr std::uint8_t kPwrUp = 0x02;
inline constexpr std::uint8_t kCrco = 0x04;
inline constexpr std::uint8_t kEnCrc = 0x08;

// STATUS flags.
// RF_SETUP: the test mode's continuous carrier (CONT_WAVE with PLL_LOCK).
inline constexpr std::uint8_t kContWave = 0x80;
inline constexpr std::uint8_t kPllLock = 0x10;

inline constexpr std::uint8_t kRxDr = 0x40;
inline constexpr std::uint8_t kTxDs = 0x20;
inline constexpr std::uint8_t kMaxRt = 0x10;
inline constexpr std::uint8_t kFlags = 0x70;

// FEATURE bits.
inline constexpr std::uint8_t kEnDynAck = 0x01;
inline constexpr std::uint8_t kEnAckPay = 0x02;
inline constexpr std::uint8_t kEnDpl = 0x04;

// Commands (Table 19): what a command byte asks for, and its operand (the
// register address of R_REGISTER and W_REGISTER, the pipe of W_ACK_PAYLOAD).
enum class Opcode {
  ReadRegister,
  WriteRegister,
  ReadRxPayload,
  ReadRxPayloadWidth,
  WriteTxPayload,
  WriteTxPayloadNoAck,
  WriteAckPayload,
  FlushTx,
  FlushRx,
  ReuseTxPayload,
  Nop,
  Unknown,
};

struct Command {
  Opcode opcode;
  const char* name;
  std::uint8_t operand;
  std::uint8_t feature;  // the FEATURE bit the command needs (0: none)
  bool reads() const {
    return opcode == Opcode::ReadRegister || opcode == Opcode::ReadRxPayload ||
           opcode == Opcode::ReadRxPayloadWidth;
  }
};

Command decodeCommand(std::uint8_t byte);

inline constexpr std::size_t kFifoDepth = 3;
inline constexpr std::size_t kMaxPayload = 32;

enum class RegisterKind {
  Plain,     // one byte, stored as written through its writable mask
  Address,   // 5 bytes, least significant first (RX_ADDR_P0, RX_ADDR_P1, TX_ADDR)
  Status,    // write 1 to clear the flags
  ReadOnly,  // OBSERVE_TX, RPD, FIFO_STATUS
  Test,      // 0x18-0x1B, 0x1E-0x1F: not for the user
};

struct RegisterInfo {
  const char* name;
  std::uint8_t reset;     // for an address register: each of its bytes
  std::uint8_t writable;  // bits a W_REGISTER stores
  std::uint8_t reserved;  // bits that must be written as 0
  RegisterKind kind;
};

// By address, 0x00 to 0x1F.
const RegisterInfo& registerInfo(std::uint8_t address);

// The registers the chip holds; a default one is at its reset values.
struct RegisterFile {
  RegisterFile();
  std::array<std::uint8_t, 0x20> byte{};   // single-byte registers at their address
  std::array<std::uint8_t, 5> rxAddrP0{};  // least significant byte first
  std::array<std::uint8_t, 5> rxAddrP1{};
  std::array<std::uint8_t, 5> txAddr{};

  std::uint8_t& operator[](std::size_t address) { return byte[address]; }
  std::uint8_t operator[](std::size_t address) const { return byte[address]; }
  std::array<std::uint8_t, 5>& addressRegister(std::uint8_t address) {
    return address == kRxAddrP0 ? rxAddrP0 : address == kRxAddrP1 ? rxAddrP1 : txAddr;
  }

  // What the registers set up.
  unsigned addressWidth() const;  // bytes, from SETUP_AW
  unsigned rateKbps() const;
  unsigned crcBytes() const;  // 0, 1 or 2 (EN_AA forces the CRC on)
  Picoseconds ard() const;    // auto-retransmit delay
  int txPowerDbm() const;
  // EN_AA = 0x00 and ARC = 0: packets without the packet control field.
  bool plainShockBurst() const;
  bool dynamicPayload(unsigned pipe) const;
  // The address of RX_ADDR_P0..P5 or TX_ADDR at the current width, least
  // significant byte first (pipes 2-5: their byte, then RX_ADDR_P1's upper
  // bytes); empty for any other register.
  std::vector<std::uint8_t> addressBytes(std::uint8_t address) const;
  // As on air: most significant byte first.
  std::vector<std::uint8_t> pipeAddressMsbFirst(unsigned pipe) const;
  std::vector<std::uint8_t> txAddressMsbFirst() const;
};

}  // namespace vboard::radio
