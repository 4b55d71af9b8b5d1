// The air between the radios: carries each Enhanced ShockBurst packet from
// its first preamble bit to its last CRC bit, tells every other radio when a
// packet starts and ends, and decides which packets are lost.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/frequency_offset.h"
#include "vboard/core/subscription.h"
#include "vboard/core/time.h"
#include "vboard/core/trace.h"

namespace vboard::radio {

// What a radio puts on the air.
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
};

// A frame on the air.
struct Transmission {
  std::uint64_t id = 0;
  std::string from;
  Frame frame;
  std::uint16_t crc = 0;       // over address, control field and payload
  Picoseconds start = 0;       // first preamble bit
  Picoseconds addressEnd = 0;  // last address bit: when a receiver knows it is addressed
  Picoseconds end = 0;         // last CRC bit
  bool lost = false;           // the loss model dropped it: no receiver can validate it
  bool cut = false;            // the sender stopped before its end
};

// A radio on the air.
class AirClient {
 public:
  virtual ~AirClient() = default;
  // Called at the packet's start and end.
  virtual void airStart(const Transmission& packet) = 0;
  virtual void airEnd(const Transmission& packet) = 0;
  // Whether a packet starting now could matter to it (a radio in RX mode).
  // A radio that starts to hear calls Air::startListening.
  virtual bool hearing() const { return true; }
};

// Bits of a packet: preamble, address, the 9-bit packet control field
// (Enhanced ShockBurst only), payload, CRC.
constexpr std::uint64_t packetBits(std::size_t addressBytes, std::size_t payloadBytes,
                                   unsigned crcBytes, bool packetControl = true) {
  return 8 + 8 * addressBytes + (packetControl ? 9 : 0) + 8 * payloadBytes + 8 * crcBytes;
}

// Nominal on-air time of `bits` at `rateKbps` (250, 1000 or 2000: whole
// picoseconds per bit); a sender off its crystal's nominal frequency scales it.
constexpr Picoseconds bitsToTime(std::uint64_t bits, unsigned rateKbps) {
  return rateKbps == 0 ? 0 : bits * (kSecond / (rateKbps * 1000ULL));
}

// CRC of a packet as the chip computes it: over the address (most significant
// byte first), the 9-bit packet control field if any and the payload, bit by bit,
// most significant bit first. 1 byte: x^8+x^2+x+1, init 0xFF; 2 bytes:
// x^16+x^12+x^5+1, init 0xFFFF.
std::uint16_t packetCrc(const Frame& frame);

class Air;

// Carries what starts on one air to the airs of other nodes, each on its own
// clock (a world of boards). The receiving air hears the packet at its own
// clock's instant of the packet's start (receiveForeign); the packet record
// is shared, so a cut or a loss decided by the sender reaches every copy.
class AirLink {
 public:
  virtual ~AirLink() = default;
  virtual void sent(const Air& from, const std::shared_ptr<Transmission>& packet) = 0;
};

class Air {
 public:
  Air(VirtualClock& clock, Trace& trace, std::uint64_t seed = 1);
  Air(const Air&) = delete;
  Air& operator=(const Air&) = delete;
  ~Air() = default;

  // Each packet (data or ACK) is lost with probability p. One draw per packet,
  // in the order the packets start, whatever p is: the same seed gives the same run.
  void setLossProbability(double p) { lossProbability_ = p; }
  // Every packet overlapping [from, to) is lost. Decided when a packet starts,
  // so add outages before the packets they should hit.
  void addOutage(Picoseconds from, Picoseconds to) { outages_.emplace_back(from, to); }
  // Draws its losses from `other`'s sequence from now on, the two airs' packets
  // in the order they start: two airs that stand for one, as a lone board's air
  // does for its radio and its receiving node (exact while each packet answers
  // the one before it, as one transmitter's and its receiver's do).
  void drawLossesFrom(const Air& other) { random_ = other.random_; }

  // `client` is on the air, told of every packet it does not send, while
  // the handle lives. A packet it is sending when it goes stays on the air.
  Subscription attach(AirClient& client);

  // Puts `frame` on the air from `start` (not before the clock's now, possibly a
  // little after it). Emits the AirPacket trace event. Returns the packet.
  const Transmission& transmit(AirClient& sender, std::string from, Frame frame, Picoseconds start);
  // `client` starts listening now: it is told of the packets whose first
  // preamble bit is going out at this instant. A packet begun earlier is
  // missed, its preamble was not heard. Within that first bit a receiver
  // still locks on the seven that follow: two radios whose crystals differ
  // by some ppm end their 130 us settling a few nanoseconds apart, and the
  // ACK they time for each other is heard all the same.
  void startListening(AirClient& client);
  // The sender stopped (powered down) at `t`: nobody can receive the packet.
  void cut(std::uint64_t id, Picoseconds t);

  std::uint64_t packetsSent() const { return nextId_ - 1; }

  // Packets that start here go to `link` as well (nullptr: this air alone).
  void setLink(AirLink* link) { link_ = link; }
  // A packet sent on another node's air, heard here from its start, which
  // must not be before this clock's now: every client is told at its start,
  // and its end comes on this clock. Its record stays the sender's (a cut
  // shows here too). While no radio here hears, the packet is only kept,
  // with nothing on the clock: a node whose radio is off is not woken for
  // every packet of every other node.
  void receiveForeign(std::shared_ptr<Transmission> packet);

 private:
  void finish(std::uint64_t id);
  void startForeign(std::shared_ptr<Transmission> packet);
  // The kept foreign packets go on the clock (a radio starts to hear): those
  // to come at their start, those already on the air silently.
  void scheduleKeptForeign();
  // The client's key on the air, 0 if it is not on it.
  std::uint64_t keyOf(const AirClient& client) const;

  VirtualClock& clock_;
  Trace& trace_;
  std::shared_ptr<std::mt19937_64> random_;
  double lossProbability_ = 0.0;
  std::vector<std::pair<Picoseconds, Picoseconds>> outages_;
  // A client by a key never given again, so a packet's sender is known
  // apart from a client that later takes its place in memory.
  struct OnAir {
    AirClient* client;
    std::uint64_t key;
  };
  SubscriberList<OnAir> clients_;
  std::uint64_t nextKey_ = 1;
  struct InFlight {
    std::shared_ptr<Transmission> packet;
    std::uint64_t senderKey;  // 0: a sender not on this air
    Subscription end;         // the packet's end on the clock
  };
  void startFlight(std::uint64_t id, std::shared_ptr<Transmission> packet, std::uint64_t senderKey);
  // Keyed by the sender's id, or for a foreign packet by a local key above kForeign.
  static constexpr std::uint64_t kForeign = std::uint64_t{1} << 62;
  std::map<std::uint64_t, InFlight> inFlight_;
  std::uint64_t nextId_ = 1;
  std::uint64_t nextForeign_ = kForeign;
  AirLink* link_ = nullptr;
  std::vector<std::shared_ptr<Transmission>> keptForeign_;
};

}  // namespace vboard::radio
