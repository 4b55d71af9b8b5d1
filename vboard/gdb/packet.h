// Framing of the GDB remote serial protocol: `$payload#cs` packets with a
// modulo-256 checksum, `+`/`-` acknowledgements, and the bare 0x03 byte a
// client sends to interrupt a running target. Binary data inside a packet
// arrives escaped (0x7D, then the byte XOR 0x20); the decoder hands out the
// payload unescaped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::gdb {

// The largest packet we accept and the one we advertise in qSupported: the
// payload between `$` and `#` as it travels (escapes included).
inline constexpr std::size_t kMaxPacket = 0x4000;

struct Incoming {
  enum class Kind {
    Packet,       // a well-formed packet: `payload` is unescaped
    BadChecksum,  // a packet whose checksum did not match (whatever its length)
    TooLong,      // an intact packet longer than kMaxPacket, dropped
    Interrupt,    // 0x03 outside a packet
    Ack,          // `+`
    Nack,         // `-`: the client wants the last reply again
  };
  Kind kind;
  std::string payload;
};

class PacketDecoder {
 public:
  // Takes one byte of the stream; returns what it completed, if anything.
  std::optional<Incoming> push(char c);
  // Drops a packet in progress (the connection ended).
  void reset();
  bool inPacket() const { return state_ != State::Idle; }

 private:
  enum class State { Idle, Body, Escape, Checksum1, Checksum2 };
  // `$`: a packet begins, and whatever a packet left unfinished is dropped.
  void startPacket();
  State state_ = State::Idle;
  std::string payload_;
  std::size_t rawLength_ = 0;
  std::uint8_t sum_ = 0;
  std::uint8_t received_ = 0;
  bool badDigit_ = false;
};

// `$payload#cs`. The payload must not hold `$`, `#`, `}` or `*` (GDB would
// read `*` as run-length encoding): binary data goes through escapeBinary().
std::string frame(std::string_view payload);
std::string escapeBinary(std::span<const std::uint8_t> data);

// Two lower-case hex digits per byte.
std::string toHex(std::span<const std::uint8_t> bytes);
std::string toHex(std::string_view text);
// Hex pairs to bytes; nullopt for an odd length or a non-hex digit.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex);
// A whole hex number (no prefix, at most 16 digits); nullopt otherwise.
std::optional<std::uint64_t> parseHexNumber(std::string_view text);

// A value as GDB's registers travel: `bytes` little-endian bytes in hex.
std::string littleEndianHex(std::uint64_t value, unsigned bytes);
std::optional<std::uint64_t> parseLittleEndianHex(std::string_view hex, unsigned bytes);

}  // namespace vboard::gdb
