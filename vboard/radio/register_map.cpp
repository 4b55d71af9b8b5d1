/*
 * Keeps the register map and command set as lookup tables, decodes command bytes against them, and
 * holds the chip's register state. Single-byte registers live in one 32-byte array indexed by
 * address, while RX_ADDR_P0, RX_ADDR_P1 and TX_ADDR keep five bytes each, least significant first.
 * RX_ADDR_P2 to P5 hold one byte each and borrow RX_ADDR_P1's upper bytes when an address is
 * assembled. Each accessor derives its setting from the stored bits on every call.
 */
#include "vboard/radio/register_map.h"

#include <algorithm>

namespace vboard::radio {

namespace {

using K = RegisterKind;
// clang-format off
constexpr RegisterInfo kRegisters[0x20] = {
    {"CONFIG",      0x08, 0x7F, 0x80, K::Plain},
    {"EN_AA",       0x3F, 0x3F, 0xC0, K::Plain},
    {"EN_RXADDR",   0x03, 0x3F, 0xC0, K::Plain},
    {"SETUP_AW",    0x03, 0x03, 0xFC, K::Plain},
    {"SETUP_RETR",  0x03, 0xFF, 0x00, K::Plain},
    {"RF_CH",       0x02, 0x7F, 0x80, K::Plain},
    {"RF_SETUP",    0x0E, 0xBE, 0x40, K::Plain},  // bit 0 is obsolete: don't care, not kept
    {"STATUS",      0x0E, 0x70, 0x80, K::Status},
    {"OBSERVE_TX",  0x00, 0x00, 0x00, K::ReadOnly},
    {"RPD",         0x00, 0x00, 0x00, K::ReadOnly},
    {"RX_ADDR_P0",  0xE7, 0xFF, 0x00, K::Address},
    {"RX_ADDR_P1",  0xC2, 0xFF, 0x00, K::Address},
    {"RX_ADDR_P2",  0xC3, 0xFF, 0x00, K::Plain},
    {"RX_ADDR_P3",  0xC4, 0xFF, 0x00, K::Plain},
    {"RX_ADDR_P4",  0xC5, 0xFF, 0x00, K::Plain},
    {"RX_ADDR_P5",  0xC6, 0xFF, 0x00, K::Plain},
    {"TX_ADDR",     0xE7, 0xFF, 0x00, K::Address},
    {"RX_PW_P0",    0x00, 0x3F, 0xC0, K::Plain},
    {"RX_PW_P1",    0x00, 0x3F, 0xC0, K::Plain},
    {"RX_PW_P2",    0x00, 0x3F, 0xC0, K::Plain},
    {"RX_PW_P3",    0x00, 0x3F, 0xC0, K::Plain},
    {"RX_PW_P4",    0x00, 0x3F, 0xC0, K::Plain},
    {"RX_PW_P5",    0x00, 0x3F, 0xC0, K::Plain},
    {"FIFO_STATUS", 0x11, 0x00, 0x00, K::ReadOnly},
    {"test 0x18",   0x00, 0x00, 0x00, K::Test},
    {"test 0x19",   0x00, 0x00, 0x00, K::Test},
    {"test 0x1A",   0x00, 0x00, 0x00, K::Test},
    {"test 0x1B",   0x00, 0x00, 0x00, K::Test},
    {"DYNPD",       0x00, 0x3F, 0xC0, K::Plain},
    {"FEATURE",     0x00, 0x07, 0xF8, K::Plain},
    {"undefined 0x1E", 0x00, 0x00, 0x00, K::Test},
    {"undefined 0x1F", 0x00, 0x00, 0x00, K::Test},
};
// clang-format on

// Matched in order: the first entry whose fixed bits match names the command.
struct CommandPattern {
  std::uint8_t mask;  // the bits that are not operand
  std::uint8_t bits;
  Opcode opcode;
  const char* name;
  std::uint8_t feature;
};
// clang-format off
constexpr CommandPattern kCommands[] = {
    {0xE0, 0x00, Opcode::ReadRegister,        "R_REGISTER",         0},
    {0xE0, 0x20, Opcode::WriteRegister,       "W_REGISTER",         0},
    {0xFF, 0x61, Opcode::ReadRxPayload,       "R_RX_PAYLOAD",       0},
    {0xFF, 0x60, Opcode::ReadRxPayloadWidth,  "R_RX_PL_WID",        kEnDpl},
    {0xFF, 0xA0, Opcode::WriteTxPayload,      "W_TX_PAYLOAD",       0},
    {0xFF, 0xB0, Opcode::WriteTxPayloadNoAck, "W_TX_PAYLOAD_NOACK", kEnDynAck},
    {0xF8, 0xA8, Opcode::WriteAckPayload,     "W_ACK_PAYLOAD",      kEnAckPay},
    {0xFF, 0xE1, Opcode::FlushTx,             "FLUSH_TX",           0},
    {0xFF, 0xE2, Opcode::FlushRx,             "FLUSH_RX",           0},
    {0xFF, 0xE3, Opcode::ReuseTxPayload,      "REUSE_TX_PL",        0},
    {0xFF, 0xFF, Opcode::Nop,                 "NOP",                0},
};
// clang-format on

}  // namespace

// The first pattern whose masked bits equal its fixed bits wins, and the bits outside the mask
// become the operand. So 0x25 gives W_REGISTER with operand 0x05, and 0xA9 gives W_ACK_PAYLOAD for
// pipe 1. 0x61 misses both 0xE0 patterns (0x61 & 0xE0 is 0x60) and lands on R_RX_PAYLOAD.
Command decodeCommand(std::uint8_t byte) {
  for (const CommandPattern& c : kCommands) {
    if ((byte & c.mask) == c.bits) {
      return {c.opcode, c.name, static_cast<std::uint8_t>(byte & ~c.mask), c.feature};
    }
  }
  // A byte matching no pattern comes back whole as the operand, needing no FEATURE bit.
  return {Opcode::Unknown, "unknown", byte, 0};
}

// Only the low five bits index the table, so any byte yields one of the 32 entries; 0x2A reads as
// 0x0A.
const RegisterInfo& registerInfo(std::uint8_t address) { return kRegisters[address & 0x1F]; }

RegisterFile::RegisterFile() {
  // STATUS and FIFO_STATUS are computed from the flags and FIFOs: only the
  // flags are stored, clear at reset.
  for (std::uint8_t a = 0; a < 0x20; ++a) {
    const RegisterInfo& r = kRegisters[a];
    // Only Plain registers take their table reset here. STATUS and the read-only and test bytes
    // keep the zero the array starts with.
    if (r.kind == RegisterKind::Plain) byte[a] = r.reset;
  }
  // Every byte of a five-byte address register starts at the same reset byte.
  rxAddrP0.fill(kRegisters[kRxAddrP0].reset);
  rxAddrP1.fill(kRegisters[kRxAddrP1].reset);
  txAddr.fill(kRegisters[kTxAddr].reset);
}

// SETUP_AW counts from 2, so its reset 0x03 gives 5, never more than the five stored bytes
// addressBytes copies.
unsigned RegisterFile::addressWidth() const { return (byte[kSetupAw] & 0x03) + 2u; }

unsigned RegisterFile::rateKbps() const {
  // RF_DR_HIGH is don't care when RF_DR_LOW is set.
  if (byte[kRfSetup] & 0x20) return 250;
  return (byte[kRfSetup] & 0x08) ? 2000 : 1000;
}

unsigned RegisterFile::crcBytes() const {
  // EN_CRC is forced high while any EN_AA bit is set.
  const bool enabled = (byte[kConfig] & kEnCrc) || (byte[kEnAa] & 0x3F);
  if (!enabled) return 0;
  return (byte[kConfig] & kCrco) ? 2 : 1;
}

// ARD is SETUP_RETR's upper nibble in 250 µs steps from 250: nibble 0 gives 250 µs, nibble 15
// gives 4000 µs.
Picoseconds RegisterFile::ard() const { return ((byte[kSetupRetr] >> 4) + 1) * 250 * kMicrosecond; }

int RegisterFile::txPowerDbm() const {
  static constexpr int kLevels[4] = {-18, -12, -6, 0};
  // Bits 2 and 1 of RF_SETUP pick the level; the reset 0x0E gives index 3, 0 dBm.
  return kLevels[(byte[kRfSetup] >> 1) & 3];
}

bool RegisterFile::plainShockBurst() const {
  // The low nibble of SETUP_RETR is the retransmit count; both it and every EN_AA bit must be
  // zero.
  return (byte[kEnAa] & 0x3F) == 0 && (byte[kSetupRetr] & 0x0F) == 0;
}

bool RegisterFile::dynamicPayload(unsigned pipe) const {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << pipe);
  return (byte[kFeature] & kEnDpl) && (byte[kDynpd] & bit) && (byte[kEnAa] & bit);
}

std::vector<std::uint8_t> RegisterFile::addressBytes(std::uint8_t address) const {
  const unsigned width = addressWidth();
  std::vector<std::uint8_t> out;
  if (address == kRxAddrP0) {
    out.assign(rxAddrP0.begin(), rxAddrP0.begin() + width);
  } else if (address == kRxAddrP1) {
    out.assign(rxAddrP1.begin(), rxAddrP1.begin() + width);
  } else if (address == kTxAddr) {
    out.assign(txAddr.begin(), txAddr.begin() + width);
  } else if (address >= kRxAddrP2 && address < kTxAddr) {
    // Pipes 2 to 5 copy RX_ADDR_P1's first width bytes, then overwrite the lowest with their own
    // register. At reset and width 5, pipe 2 is C3 C2 C2 C2 C2, least significant first.
    out.assign(rxAddrP1.begin(), rxAddrP1.begin() + width);
    out[0] = byte[address];
  }
  return out;
}

std::vector<std::uint8_t> RegisterFile::pipeAddressMsbFirst(unsigned pipe) const {
  // Pipes 0 to 5 map to registers 0x0A to 0x0F. Reversing gives the on-air order, so pipe 2 at
  // reset reads C2 C2 C2 C2 C3.
  auto bytes = addressBytes(static_cast<std::uint8_t>(kRxAddrP0 + pipe));
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

std::vector<std::uint8_t> RegisterFile::txAddressMsbFirst() const {
  auto bytes = addressBytes(kTxAddr);
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

}  // namespace vboard::radio
