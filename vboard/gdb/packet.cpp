/*
 * Decodes the remote serial protocol one byte at a time in a small state machine, and provides the
 * encoders and hex helpers the session uses for replies. The decoder sums every raw byte between
 * `$` and `#`, escapes included, unescapes them into payload_, and checks the two hex digits after
 * `#` against that sum before handing out a packet. Bytes outside a packet become
 * acknowledgements, interrupts or are ignored.
 */
#include "vboard/gdb/packet.h"

namespace vboard::gdb {

namespace {
constexpr char kEscape = 0x7D;
constexpr char kInterrupt = 0x03;

// Value of one hex digit of either case; -1 for anything else, which every caller treats as a
// parse failure.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-case digits indexed by a nibble, shared by every encoder below.
constexpr char kDigits[] = "0123456789abcdef";
}  // namespace

// The counters are left as they are, because startPacket clears them before the next packet uses
// them.
void PacketDecoder::reset() {
  state_ = State::Idle;
  payload_.clear();
}

void PacketDecoder::startPacket() {
  state_ = State::Body;
  payload_.clear();
  rawLength_ = 0;
  sum_ = 0;
  received_ = 0;
  badDigit_ = false;
}

std::optional<Incoming> PacketDecoder::push(char c) {
  switch (state_) {
    case State::Idle:
      if (c == '$') {
        startPacket();
        return std::nullopt;
      }
      if (c == kInterrupt) return Incoming{Incoming::Kind::Interrupt, {}};
      if (c == '+') return Incoming{Incoming::Kind::Ack, {}};
      if (c == '-') return Incoming{Incoming::Kind::Nack, {}};
      return std::nullopt;  // noise between packets
    case State::Body:
    case State::Escape:
      // `#` and `$` always travel escaped inside a packet, so a raw one ends
      // it (a dangling escape is dropped) or starts a new one.
      if (c == '#') {
        state_ = State::Checksum1;
        return std::nullopt;
      }
      if (c == '$') {
        // A new start inside a packet: the client gave up on the old one,
        // and nothing of it (a pending escape either) carries over.
        startPacket();
        return std::nullopt;
      }
      // The checksum covers the bytes as they travel, so both the `}` and the escaped byte after
      // it are summed.
      sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
      // Past kMaxPacket raw bytes the payload is emptied on each further byte, so memory stays
      // bounded while the checksum is still followed to the end.
      if (++rawLength_ > kMaxPacket) {
        payload_.clear();  // keep counting to the end, but hold nothing
      } else if (state_ == State::Escape) {
        // An escaped byte is restored by XOR 0x20: `}]` gives 0x5D ^ 0x20 = 0x7D, a literal `}`.
        payload_.push_back(static_cast<char>(c ^ 0x20));
      } else if (c != kEscape) {
        payload_.push_back(c);
      }
      // An escape arms only the byte that follows it, and only when it is met in Body; that next
      // byte always returns the state to Body.
      state_ = (state_ == State::Body && c == kEscape) ? State::Escape : State::Body;
      return std::nullopt;
    case State::Checksum1: {
      if (c == '$') {  // never a checksum digit: a new start
        startPacket();
        return std::nullopt;
      }
      const int d = hexDigit(c);
      // A bad first digit is remembered rather than reported, so the second digit is still
      // consumed and the packet then fails as a bad checksum.
      badDigit_ = d < 0;
      received_ = static_cast<std::uint8_t>((d < 0 ? 0 : d) << 4);
      state_ = State::Checksum2;
      return std::nullopt;
    }
    case State::Checksum2: {
      if (c == '$') {
        startPacket();
        return std::nullopt;
      }
      const int d = hexDigit(c);
      state_ = State::Idle;
      std::string payload = std::move(payload_);
      payload_.clear();
      // A damaged packet is sent again, whatever its length; an intact one
      // that is too long is refused.
      if (badDigit_ || d < 0 || static_cast<std::uint8_t>(received_ | d) != sum_) {
        return Incoming{Incoming::Kind::BadChecksum, {}};
      }
      if (rawLength_ > kMaxPacket) return Incoming{Incoming::Kind::TooLong, {}};
      return Incoming{Incoming::Kind::Packet, std::move(payload)};
    }
  }
  return std::nullopt;
}

std::string frame(std::string_view payload) {
  std::uint8_t sum = 0;
  // Modulo-256 sum of the payload as sent, the same sum the decoder checks.
  for (char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  std::string out;
  // The extra room holds `$`, `#` and the two checksum digits.
  out.reserve(payload.size() + 4);
  out += '$';
  out += payload;
  out += '#';
  out += kDigits[sum >> 4];
  out += kDigits[sum & 0xF];
  return out;
}

std::string escapeBinary(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve(data.size());
  for (std::uint8_t b : data) {
    // `*` is escaped as well, so the client never reads run-length encoding into binary data.
    if (b == '$' || b == '#' || b == '}' || b == '*') {
      out += kEscape;
      out += static_cast<char>(b ^ 0x20);
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string toHex(std::string_view text) {
  // Each char is taken as its byte value; monitor text is sent this way inside `O` console
  // packets.
  return toHex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  // An empty string gives an empty vector, not nullopt.
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<std::uint64_t> parseHexNumber(std::string_view text) {
  // Allowing at most 16 digits keeps the shifted value within 64 bits.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  return v;
}

// The least significant byte comes first: 0x08000123 in 4 bytes gives "23010008".
std::string littleEndianHex(std::uint64_t value, unsigned bytes) {
  std::string out;
  for (unsigned i = 0; i < bytes; ++i) {
    const auto b = static_cast<std::uint8_t>(value >> (8 * i));
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::optional<std::uint64_t> parseLittleEndianHex(std::string_view hex, unsigned bytes) {
  // The text must hold exactly two digits per byte; the bytes are then reassembled least
  // significant first, the reverse of littleEndianHex.
  if (hex.size() != 2 * bytes) return std::nullopt;
  auto raw = fromHex(hex);
  if (!raw) return std::nullopt;
  std::uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= std::uint64_t{(*raw)[i]} << (8 * i);
  return v;
}

}  // namespace vboard::gdb
