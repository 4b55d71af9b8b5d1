// Framing: what the decoder makes of byte streams a client may send, and
// what the encoder puts on the wire.
#include "vboard/gdb/packet.h"

#include <gtest/gtest.h>

namespace vboard::gdb {
namespace {

using Kind = Incoming::Kind;

std::vector<Incoming> decode(const std::string& stream) {
  PacketDecoder d;
  std::vector<Incoming> out;
  for (char c : stream) {
    if (auto e = d.push(c)) out.push_back(*e);
  }
  return out;
}

struct Case {
  const char* name;
  std::string stream;
  std::vector<std::pair<Kind, std::string>> want;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Decoding : public ::testing::TestWithParam<Case> {};

TEST_P(Decoding, GivesTheEventsInOrder) {
  const auto got = decode(GetParam().stream);
  ASSERT_EQ(got.size(), GetParam().want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, GetParam().want[i].first) << "event " << i;
    EXPECT_EQ(got[i].payload, GetParam().want[i].second) << "event " << i;
  }
}

// One byte over the limit: 0x4001 times 'a' (0x61) sums to 0x61.
const std::string kTooLongBody = "$" + std::string(kMaxPacket + 1, 'a');

INSTANTIATE_TEST_SUITE_P(
    Streams, Decoding,
    ::testing::Values(
        Case{"AckThenPacket", "+$qC#b4", {{Kind::Ack, ""}, {Kind::Packet, "qC"}}},
        Case{"UpperCaseChecksum", "$g#67$OK#9A", {{Kind::Packet, "g"}, {Kind::Packet, "OK"}}},
        Case{"WrongChecksum", "$g#68", {{Kind::BadChecksum, ""}}},
        Case{"NonHexChecksum", "$g#6z$g#67", {{Kind::BadChecksum, ""}, {Kind::Packet, "g"}}},
        // 0x7D 0x03 is '#', 0x7D 0x5D is '}': escaped bytes count raw in the sum.
        Case{"EscapedBinary", std::string("$X0,2:}\x03}]#") + "7a", {{Kind::Packet, "X0,2:#}"}}},
        Case{"InterruptOutsideAPacket", "\x03-", {{Kind::Interrupt, ""}, {Kind::Nack, ""}}},
        Case{"InterruptByteInsideIsData",
             std::string("$M0,1:\x03#") + "17",
             {{Kind::Packet, "M0,1:\x03"}}},
        Case{"NewStartAbandonsThePacket", "$m0,$?#3f", {{Kind::Packet, "?"}}},
        // The abandoned packet's dangling escape would turn `g` into `G`.
        Case{"NewStartDropsAPendingEscape", "$}$g#67", {{Kind::Packet, "g"}}},
        Case{"NewStartInsideTheChecksum", "$m0,4#a$g#67", {{Kind::Packet, "g"}}},
        Case{"NoiseBetweenPacketsIgnored", "xyz\r\n$?#3f", {{Kind::Packet, "?"}}},
        Case{"TooLongThenNextPacketFine",
             kTooLongBody + "#61$?#3f",
             {{Kind::TooLong, ""}, {Kind::Packet, "?"}}},
        Case{"TooLongAndDamagedIsDamaged", kTooLongBody + "#00", {{Kind::BadChecksum, ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Encoding, FramesWithChecksumAndEscapesBinary) {
  EXPECT_EQ(frame("OK"), "$OK#9a");
  EXPECT_EQ(frame(""), "$#00");
  const std::vector<std::uint8_t> data{'#', '$', '}', '*', 0x00, 0x7E};
  const std::string escaped = escapeBinary(data);
  EXPECT_EQ(escaped, std::string("}\x03}\x04}]}\x0a\x00\x7e", 10));
  // What we escape, a decoder takes back to the same bytes.
  const auto back = decode(frame(escaped));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].payload, std::string(data.begin(), data.end()));
}

TEST(Encoding, HexAndRegisterValues) {
  EXPECT_EQ(littleEndianHex(0x08000041, 4), "41000008");
  EXPECT_EQ(parseLittleEndianHex("000000000000c03f", 8), 0x3FC0000000000000u);
  EXPECT_FALSE(parseLittleEndianHex("4100", 4));
  EXPECT_FALSE(parseLittleEndianHex("4100000g", 4));
  EXPECT_EQ(fromHex("00fFa5"), (std::vector<std::uint8_t>{0x00, 0xFF, 0xA5}));
  EXPECT_FALSE(fromHex("abc"));
  EXPECT_EQ(parseHexNumber("8000064"), 0x8000064u);
  for (const char* bad : {"", "-1", "0x10", "1,2", "12345678123456781"}) {
    EXPECT_FALSE(parseHexNumber(bad)) << bad;
  }
}

}  // namespace
}  // namespace vboard::gdb
