// An Enhanced ShockBurst packet bit by bit, as it goes on the air and as a
// receiver reads it back: the chip's CRC, the packet's bits, and what a
// receiver makes of those bits with some of them flipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/radio/frame.h"

namespace vboard::radio {

// CRC of a packet as the chip computes it: over the address (most significant
// byte first), the 9-bit packet control field if any and the payload, bit by bit,
// most significant bit first. 1 byte: x^8+x^2+x+1, init 0xFF; 2 bytes:
// x^16+x^12+x^5+1, init 0xFFFF.
std::uint16_t packetCrc(const Frame& frame);

// The packet's bits in the order they go out: the preamble (10101010 when the
// address starts with a 1, 01010101 otherwise), the address, the control
// field, the payload and the CRC.
std::vector<bool> packetBitsOnAir(const Frame& frame, std::uint16_t crc);
inline constexpr std::size_t kPreambleBits = 8;

// What a receiver reads from a packet whose bits `errors` (indices into
// packetBitsOnAir, ascending) came out flipped. It reads the format it is set
// up for, which is the sent packet's (it would not have locked on it
// otherwise); with dynamic payload length it takes the length from the
// control field as read, and bits past the end of what was sent are noise
// (`noiseBit`).
struct ReadBack {
  unsigned addressErrors = 0;  // flipped address bits: the address is not recognised
  bool lengthInvalid = false;  // a dynamic length field read above 32
  Frame frame;                 // control field and payload as read
  std::uint16_t crc = 0;       // the CRC field as read
  bool crcPassed = true;       // the CRC over what was read matches the field (no CRC: true)
};
ReadBack readBack(const Frame& sent, std::uint16_t sentCrc,
                  const std::vector<std::uint64_t>& errors, bool dynamicLength,
                  const std::function<bool()>& noiseBit);

}  // namespace vboard::radio
