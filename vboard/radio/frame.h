// What a radio puts on the air, and how long it takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vboard/core/frequency_offset.h"
#include "vboard/core/time.h"

namespace vboard::radio {

struct Frame {
  unsigned channel = 0;
  unsigned rateKbps = 0;
  std::vector<std::uint8_t> address;  // most significant byte first, as on air
  std::vector<std::uint8_t> payload;
  unsigned pid = 0;  // 2 bits
  bool noAck = false;
  unsigned crcBytes = 0;  // 0, 1 or 2
  bool ack = false;       // an acknowledgement sent by a primary receiver
  // Enhanced ShockBurst carries the 9-bit packet control field (length, PID,
  // NO_ACK); a plain ShockBurst packet has none.
  bool packetControl = true;
  // The sender's crystal: its bits last 1/(1 + offset) of their nominal time.
  FrequencyOffset crystal{};
  // The sender's output power (RF_SETUP.RF_PWR: 0, -6, -12 or -18 dBm).
  int powerDbm = 0;
};

// Bits of a packet: preamble, address, the 9-bit packet control field
// (Enhanced ShockBurst only), payload, CRC.
constexpr std::uint64_t packetBits(std::size_t addressBytes, std::size_t payloadBytes,
                                   unsigned crcBytes, bool packetControl = true) {
  return 8 + 8 * addressBytes + (packetControl ? 9 : 0) + 8 * payloadBytes + 8 * crcBytes;
}
inline std::uint64_t packetBits(const Frame& frame) {
  return packetBits(frame.address.size(), frame.payload.size(), frame.crcBytes,
                    frame.packetControl);
}

// Nominal on-air time of `bits` at `rateKbps` (250, 1000 or 2000: whole
// picoseconds per bit); a sender off its crystal's nominal frequency scales it.
constexpr Picoseconds bitsToTime(std::uint64_t bits, unsigned rateKbps) {
  return rateKbps == 0 ? 0 : bits * (kSecond / (rateKbps * 1000ULL));
}

}  // namespace vboard::radio
