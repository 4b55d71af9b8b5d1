#include "vboard/radio/air.h"

#include <algorithm>
#include <stdexcept>

namespace vboard::radio {

namespace {

struct BitCrc {
  unsigned width;  // 8 or 16
  std::uint16_t poly;
  std::uint16_t value;

  void push(bool bit) {
    const std::uint16_t top = static_cast<std::uint16_t>(1u << (width - 1));
    const bool feedback = ((value & top) != 0) != bit;
    value = static_cast<std::uint16_t>(value << 1);
    if (feedback) value ^= poly;
    value &= static_cast<std::uint16_t>((1u << width) - 1);
  }
  void pushByte(std::uint8_t byte) {
    for (int i = 7; i >= 0; --i) push(((byte >> i) & 1) != 0);
  }
};

}  // namespace

std::uint16_t packetCrc(const Frame& frame) {
  if (frame.crcBytes == 0) return 0;
  BitCrc crc = frame.crcBytes == 1 ? BitCrc{8, 0x07, 0xFF} : BitCrc{16, 0x1021, 0xFFFF};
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

Air::Air(VirtualClock& clock, Trace& trace, std::uint64_t seed)
    : clock_(clock), trace_(trace), random_(std::make_shared<std::mt19937_64>(seed)) {}

Subscription Air::attach(AirClient& client) {
  if (keyOf(client) != 0) throw std::logic_error("a radio attached to the air twice");
  return clients_.add(OnAir{&client, nextKey_++});
}

std::uint64_t Air::keyOf(const AirClient& client) const {
  std::uint64_t key = 0;
  clients_.anyOf([&](const OnAir& c) {
    if (c.client == &client) key = c.key;
    return key != 0;
  });
  return key;
}

const Transmission& Air::transmit(AirClient& sender, std::string from, Frame frame,
                                  Picoseconds start) {
  auto shared = std::make_shared<Transmission>();
  Transmission& packet = *shared;
  packet.id = nextId_++;
  packet.from = std::move(from);
  packet.start = std::max(start, clock_.now());  // nothing goes on air in the past
  const FrequencyOffset& crystal = frame.crystal;
  packet.addressEnd =
      packet.start + crystal.duration(bitsToTime(8 + 8 * frame.address.size(), frame.rateKbps));
  packet.end = packet.start +
               crystal.duration(bitsToTime(packetBits(frame.address.size(), frame.payload.size(),
                                                      frame.crcBytes, frame.packetControl),
                                           frame.rateKbps));
  packet.crc = packetCrc(frame);
  packet.frame = std::move(frame);

  // Always one draw per packet so that the sequence does not depend on p.
  const double draw = static_cast<double>((*random_)() >> 11) * 0x1.0p-53;
  packet.lost = draw < lossProbability_;
  for (const auto& [from_, to] : outages_) {
    if (packet.start < to && packet.end > from_) packet.lost = true;
  }

  if (trace_.active()) {
    AirPacket event;
    event.start = packet.start;
    event.end = packet.end;
    event.from = packet.from;
    event.channel = packet.frame.channel;
    event.rateKbps = packet.frame.rateKbps;
    event.address = packet.frame.address;
    event.payload = packet.frame.payload;
    event.pid = packet.frame.pid;
    event.noAck = packet.frame.noAck;
    event.crcBytes = packet.frame.crcBytes;
    event.ack = packet.frame.ack;
    event.lost = packet.lost;
    trace_.emit(packet.start, packet.from, std::move(event));
  }

  if (link_ != nullptr) link_->sent(*this, shared);
  const std::uint64_t id = packet.id;
  startFlight(id, std::move(shared), keyOf(sender));
  return packet;
}

void Air::receiveForeign(std::shared_ptr<Transmission> packet) {
  if (packet->start < clock_.now()) {
    throw std::logic_error("a packet from " + packet->from + " reached an air after its start");
  }
  const bool anyHearing = clients_.anyOf([](const OnAir& c) { return c.client->hearing(); });
  if (!anyHearing) {
    keptForeign_.push_back(std::move(packet));
    return;
  }
  startForeign(std::move(packet));
}

void Air::startForeign(std::shared_ptr<Transmission> packet) {
  const Picoseconds start = packet->start;
  clock_.at(start, [this, packet = std::move(packet)] { startFlight(nextForeign_++, packet, 0); });
}

void Air::scheduleKeptForeign() {
  const Picoseconds now = clock_.now();
  std::vector<std::shared_ptr<Transmission>> kept = std::move(keptForeign_);
  keptForeign_.clear();
  for (auto& packet : kept) {
    if (packet->start > now) {
      startForeign(std::move(packet));
    } else if (packet->end > now) {
      // On the air already: nobody here heard its start, but it is there
      // to be found in its first bit and to end.
      const std::uint64_t id = nextForeign_++;
      const Picoseconds end = packet->end;
      auto& flight = inFlight_.emplace(id, InFlight{std::move(packet), 0, {}}).first->second;
      flight.end = clock_.schedule(end, [this, id] { finish(id); });
    }
  }
}

void Air::startFlight(std::uint64_t id, std::shared_ptr<Transmission> packet,
                      std::uint64_t senderKey) {
  const Picoseconds end = packet->end;
  auto& flight = inFlight_.emplace(id, InFlight{std::move(packet), senderKey, {}}).first->second;
  flight.end = clock_.schedule(end, [this, id] { finish(id); });
  const Transmission& heard = *flight.packet;
  clients_.forEach([&heard, senderKey](const OnAir& c) {
    if (c.key != senderKey) c.client->airStart(heard);
  });
}

void Air::startListening(AirClient& client) {
  scheduleKeptForeign();
  const std::uint64_t key = keyOf(client);
  const Picoseconds now = clock_.now();
  for (auto& [id, flight] : inFlight_) {
    const Transmission& p = *flight.packet;
    const Picoseconds firstBitEnd =
        p.start + p.frame.crystal.duration(bitsToTime(1, p.frame.rateKbps));
    const bool inFirstBit = p.start == now || (p.start < now && now < firstBitEnd);
    if (inFirstBit && (key == 0 || flight.senderKey != key)) {
      client.airStart(p);
    }
  }
}

void Air::cut(std::uint64_t id, Picoseconds t) {
  auto it = inFlight_.find(id);
  if (it == inFlight_.end() || it->second.packet->cut) return;
  it->second.packet->cut = true;
  trace_.info(t, it->second.packet->from, "packet cut short: the sender left TX mode");
}

void Air::finish(std::uint64_t id) {
  auto it = inFlight_.find(id);
  if (it == inFlight_.end()) return;
  InFlight flight = std::move(it->second);
  inFlight_.erase(it);
  clients_.forEach([&flight](const OnAir& c) {
    if (c.key != flight.senderKey) c.client->airEnd(*flight.packet);
  });
}

}  // namespace vboard::radio
