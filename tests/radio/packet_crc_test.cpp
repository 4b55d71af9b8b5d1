// The packet CRC against values worked out apart from the model: the
// catalogue's check values over "123456789", and whole packets checked by long
// division over GF(2) of the bits the datasheet says the CRC covers (address,
// the 9-bit packet control field, payload, each most significant bit first).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/trace.h"
#include "vboard/radio/air.h"

namespace vboard::radio::testing {
namespace {

using Bits = std::vector<bool>;

void appendBits(Bits& bits, unsigned value, unsigned count) {
  for (unsigned i = count; i-- > 0;) bits.push_back(((value >> i) & 1u) != 0);
}

// What the chip puts between the preamble and the CRC.
Bits coveredBits(const Frame& f) {
  Bits bits;
  for (auto b : f.address) appendBits(bits, b, 8);
  if (f.packetControl) {
    appendBits(bits, static_cast<unsigned>(f.payload.size()), 6);
    appendBits(bits, f.pid, 2);
    appendBits(bits, f.noAck ? 1 : 0, 1);
  }
  for (auto b : f.payload) appendBits(bits, b, 8);
  return bits;
}

// The textbook form, unlike the model's shift register: the message followed
// by `width` zeros, the initial value added onto its first `width` bits (the
// register's preset), divided by the generator; the CRC is the remainder.
// `poly` is the generator without its x^width term.
unsigned crcByDivision(Bits bits, unsigned width, unsigned poly, unsigned init) {
  const std::size_t n = bits.size();
  bits.resize(n + width, false);
  for (unsigned i = 0; i < width; ++i) bits[i] = bits[i] != (((init >> (width - 1 - i)) & 1u) != 0);
  Bits generator{true};
  appendBits(generator, poly, width);
  for (std::size_t i = 0; i < n; ++i) {
    if (!bits[i]) continue;
    for (unsigned j = 0; j <= width; ++j) bits[i + j] = bits[i + j] != generator[j];
  }
  unsigned remainder = 0;
  for (std::size_t i = n; i < n + width; ++i) remainder = (remainder << 1) | (bits[i] ? 1u : 0u);
  return remainder;
}

unsigned referenceCrc(const Frame& f) {
  if (f.crcBytes == 1) return crcByDivision(coveredBits(f), 8, 0x07, 0xFF);  // x^8+x^2+x+1
  return crcByDivision(coveredBits(f), 16, 0x1021, 0xFFFF);                  // x^16+x^12+x^5+1
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// "123456789" with nothing else: no control field, no payload, so the CRC
// covers exactly these bytes. CRC-16/CCITT-FALSE checks at 0x29B1; the 8-bit
// form (x^8+x^2+x+1, preset 0xFF, not reflected, no final XOR) at 0xFB.
TEST(PacketCrc, CheckValuesOverTheCatalogueString) {
  Frame f;
  f.address = bytes("123456789");
  f.packetControl = false;
  f.crcBytes = 2;
  EXPECT_EQ(packetCrc(f), 0x29B1);
  EXPECT_EQ(referenceCrc(f), 0x29B1u);
  f.crcBytes = 1;
  EXPECT_EQ(packetCrc(f), 0xFB);
  EXPECT_EQ(referenceCrc(f), 0xFBu);
}

// Address E7E7E7, a control field of length 2, PID 2 and NO_ACK 0, payload
// 01 02: 49 bits, 11100111 11100111 11100111 000010 10 0 00000001 00000010.
// By long division: 0x9F with one CRC byte, 0x141D with two.
TEST(PacketCrc, AWholePacketWithItsNineBitControlField) {
  Frame f;
  f.address = {0xE7, 0xE7, 0xE7};
  f.payload = {0x01, 0x02};
  f.pid = 2;
  ASSERT_EQ(coveredBits(f).size(), 49u);
  f.crcBytes = 1;
  EXPECT_EQ(packetCrc(f), 0x9F);
  EXPECT_EQ(referenceCrc(f), 0x9Fu);
  f.crcBytes = 2;
  EXPECT_EQ(packetCrc(f), 0x141D);
  EXPECT_EQ(referenceCrc(f), 0x141Du);
}

// Every field the CRC covers, in both lengths: a CRC over other bits, or in
// another order, differs for some of these.
TEST(PacketCrc, CoversAddressControlFieldAndPayloadForBothLengths) {
  const std::vector<std::uint8_t> firmwareFrame = bytes("Emission paquet #_\x07");
  const std::vector<std::uint8_t> c2{0xC2, 0xC2, 0xC2, 0xC2, 0xC2};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> address, payload;
    unsigned pid;
    bool noAck, ack, packetControl;
  };
  const Case cases[] = {
      {"the firmware's frame", c2, firmwareFrame, 1, false, false, true},
      {"an empty ACK", c2, {}, 3, false, true, true},
      {"NO_ACK set", {0xE7, 0xE7, 0xE7, 0xE7}, {0xFF}, 0, true, false, true},
      {"32 bytes", {0x12, 0x34, 0x56}, std::vector<std::uint8_t>(32, 0xA5), 2, false, false, true},
      {"plain ShockBurst", c2, firmwareFrame, 0, false, false, false},
  };
  for (const auto& c : cases) {
    for (unsigned crcBytes : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.what) + ", CRC bytes " + std::to_string(crcBytes));
      Frame f;
      f.address = c.address;
      f.payload = c.payload;
      f.pid = c.pid;
      f.noAck = c.noAck;
      f.ack = c.ack;
      f.packetControl = c.packetControl;
      f.crcBytes = crcBytes;
      EXPECT_EQ(packetCrc(f), referenceCrc(f));
    }
  }
}

// The CRC a packet carries on air is that of the frame sent.
TEST(PacketCrc, ThePacketOnAirCarriesIt) {
  struct Silent : AirClient {
    void airStart(const Transmission&, const Arrival&) override {}
    void airEnd(const Transmission&) override {}
  } sender;
  VirtualClock clock;
  Trace trace;
  Air air(clock, trace);
  Frame f;
  f.channel = 60;
  f.rateKbps = 250;
  f.address = {0xE7, 0xE7, 0xE7};
  f.payload = {0x01, 0x02};
  f.pid = 2;
  f.crcBytes = 1;
  EXPECT_EQ(air.transmit(sender, "tx", f, 0).crc, 0x9F);
  f.crcBytes = 2;
  EXPECT_EQ(air.transmit(sender, "tx", f, 0).crc, 0x141D);
}

}  // namespace
}  // namespace vboard::radio::testing
