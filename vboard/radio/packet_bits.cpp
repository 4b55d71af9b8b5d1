/*
 * Builds an Enhanced ShockBurst packet bit by bit. packetCrc computes the chip's CRC, and
 * packetBitsOnAir lays out the bits as they go on the air. readBack flips the error bits and reads
 * the packet back the way a receiver would, taking the CRC again over what it read. BitCrc is a
 * shift-register CRC fed one bit at a time, most significant bit first. BitReader serves the
 * packet's bits and then noise past their end. readBack relies on packetBitsOnAir's layout and on
 * kPreambleBits agreeing with the preamble it writes.
 */
#include "vboard/radio/packet_bits.h"

#include <algorithm>

namespace vboard::radio {

namespace {

// The CRC has no bit reflection and no final XOR; value keeps only its low `width` bits.
struct BitCrc {
  unsigned width;  // 8 or 16
  std::uint16_t poly;
  std::uint16_t value;

  static BitCrc forBytes(unsigned crcBytes) {
    return crcBytes == 1 ? BitCrc{8, 0x07, 0xFF} : BitCrc{16, 0x1021, 0xFFFF};
  }
  void push(bool bit) {
    const std::uint16_t top = static_cast<std::uint16_t>(1u << (width - 1));
    // The feedback bit is the register's top bit XOR the input bit. With 8 bits, value 0xFF and an
    // input of 0: the top bit is 1, so the feedback is 1, 0xFF shifts to 0x1FE, XOR 0x07 gives
    // 0x1F9, and the mask leaves 0xF9.
    const bool feedback = ((value & top) != 0) != bit;
    value = static_cast<std::uint16_t>(value << 1);
    if (feedback) value ^= poly;
    value &= static_cast<std::uint16_t>((1u << width) - 1);
  }
  void pushByte(std::uint8_t byte) {
    for (int i = 7; i >= 0; --i) push(((byte >> i) & 1) != 0);
  }
};

void pushBits(std::vector<bool>& bits, unsigned value, unsigned count) {
  for (unsigned i = count; i-- > 0;) bits.push_back(((value >> i) & 1) != 0);
}

// Reads bits in order from the demodulated stream, noise past its end.
class BitReader {
 public:
  BitReader(const std::vector<bool>& bits, const std::function<bool()>& noise)
      : bits_(bits), noise_(noise) {}
  // Past the end, at_ still advances and noise_ is called once for each bit read.
  bool bit() { return at_ < bits_.size() ? bits_[at_++] : (++at_, noise_()); }
  unsigned bits(unsigned count) {
    unsigned v = 0;
    for (unsigned i = 0; i < count; ++i) v = (v << 1) | (bit() ? 1u : 0u);
    return v;
  }

 private:
  // Holds references only, so the vector and the function must outlive the reader.
  const std::vector<bool>& bits_;
  const std::function<bool()>& noise_;
  std::size_t at_ = 0;
};

}  // namespace

std::uint16_t packetCrc(const Frame& frame) {
  if (frame.crcBytes == 0) return 0;
  BitCrc crc = BitCrc::forBytes(frame.crcBytes);
  for (auto byte : frame.address) crc.pushByte(byte);
  if (frame.packetControl) {
    const unsigned length = static_cast<unsigned>(frame.payload.size()) & 0x3F;
    for (int i = 5; i >= 0; --i) crc.push(((length >> i) & 1) != 0);
    crc.push((frame.pid & 2) != 0);
    crc.push((frame.pid & 1) != 0);
    crc.push(frame.noAck);
  }
  for (auto byte : frame.payload) crc.pushByte(byte);
  return crc.value;
}

std::vector<bool> packetBitsOnAir(const Frame& frame, std::uint16_t crc) {
  std::vector<bool> bits;
  bits.reserve(packetBits(frame));
  // An empty address gives the 0x55 preamble.
  const bool addressStartsHigh = !frame.address.empty() && (frame.address.front() & 0x80) != 0;
  pushBits(bits, addressStartsHigh ? 0xAA : 0x55, 8);
  for (auto byte : frame.address) pushBits(bits, byte, 8);
  if (frame.packetControl) {
    pushBits(bits, static_cast<unsigned>(frame.payload.size()) & 0x3F, 6);
    pushBits(bits, frame.pid & 3, 2);
    pushBits(bits, frame.noAck ? 1 : 0, 1);
  }
  for (auto byte : frame.payload) pushBits(bits, byte, 8);
  pushBits(bits, crc, 8 * frame.crcBytes);
  return bits;
}

ReadBack readBack(const Frame& sent, std::uint16_t sentCrc,
                  const std::vector<std::uint64_t>& errors, bool dynamicLength,
                  const std::function<bool()>& noiseBit) {
  std::vector<bool> bits = packetBitsOnAir(sent, sentCrc);
  ReadBack out;
  // The first bit after the address, e.g. 8 + 8 * 5 = 48 for a 5-byte address.
  const std::size_t addressEnd = kPreambleBits + 8 * sent.address.size();
  for (const auto bit : errors) {
    // Error indices beyond the packet's last bit are ignored.
    if (bit >= bits.size()) continue;
    bits[bit] = !bits[bit];
    // The preamble only trains the receiver: a wrong bit there costs nothing.
    if (bit >= kPreambleBits && bit < addressEnd) ++out.addressErrors;
  }
  out.frame = sent;
  // With any address bit wrong the packet is not recognised, and frame stays a copy of what was
  // sent.
  if (out.addressErrors > 0) {
    out.crcPassed = false;
    return out;
  }
  BitReader in(bits, noiseBit);
  // With no address errors the address bits read back unchanged, so the CRC can be fed from
  // sent.address.
  in.bits(static_cast<unsigned>(addressEnd));
  BitCrc crc = BitCrc::forBytes(sent.crcBytes);
  for (auto byte : sent.address) crc.pushByte(byte);
  std::size_t length = sent.payload.size();
  if (sent.packetControl) {
    const unsigned control = in.bits(9);
    for (unsigned i = 9; i-- > 0;) crc.push(((control >> i) & 1) != 0);
    out.frame.pid = (control >> 1) & 3;
    out.frame.noAck = (control & 1) != 0;
    if (dynamicLength) {
      // The top 6 of the 9 control bits give lengths from 0 to 63; anything above 32 ends the
      // read.
      length = control >> 3;
      if (length > 32) {
        out.lengthInvalid = true;
        out.crcPassed = false;
        return out;
      }
    }
  }
  out.frame.payload.assign(length, 0);
  for (auto& byte : out.frame.payload) {
    byte = static_cast<std::uint8_t>(in.bits(8));
    crc.pushByte(byte);
  }
  // If the length as read is longer than what was sent, these bits may come from noise.
  out.crc = static_cast<std::uint16_t>(in.bits(8 * sent.crcBytes));
  // A packet without CRC always passes.
  out.crcPassed = sent.crcBytes == 0 || crc.value == out.crc;
  return out;
}

}  // namespace vboard::radio
