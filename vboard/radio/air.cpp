/*
 * Air carries radio transmissions on one virtual clock. transmit and transmitCarrier build a
 * shared Transmission record and decide its loss (one seeded draw, the outages, a test's fault).
 * They trace it, hand it to the link, and startFlight schedules its end and tells every other
 * attached client airStart; finish later drops it and tells them airEnd. Packets from other nodes
 * come in through receiveForeign. They are kept while no client hears and go on the clock when
 * startListening calls scheduleKeptForeign. ambient splits a time range into stretches at the
 * edges of the interference sources.
 */
#include "vboard/radio/air.h"

#include <algorithm>
#include <stdexcept>

namespace vboard::radio {

// Any value outside the enumerators falls through the switch to "?".
const char* receptionOutcomeName(ReceptionOutcome outcome) {
  switch (outcome) {
    case ReceptionOutcome::Received:
      return "received";
    case ReceptionOutcome::ReceivedCorrupted:
      return "received corrupted";
    case ReceptionOutcome::BelowSensitivity:
      return "below sensitivity";
    case ReceptionOutcome::ReceiverBusy:
      return "receiver busy";
    case ReceptionOutcome::Collided:
      return "collided";
    case ReceptionOutcome::BitErrors:
      return "bit errors";
    case ReceptionOutcome::AddressNotRecognised:
      return "address not recognised";
    case ReceptionOutcome::LengthInvalid:
      return "length invalid";
    case ReceptionOutcome::Cut:
      return "cut";
    case ReceptionOutcome::LossModel:
      return "loss model";
    case ReceptionOutcome::InjectedLoss:
      return "injected loss";
    case ReceptionOutcome::InjectedCorruption:
      return "injected corruption";
    case ReceptionOutcome::Duplicate:
      return "duplicate";
  }
  return "?";
}

// The generator is held by shared pointer so that drawLossesFrom can make two airs draw from one
// sequence.
Air::Air(VirtualClock& clock, Trace& trace, std::uint64_t seed)
    : clock_(clock), trace_(trace), seed_(seed), random_(std::make_shared<std::mt19937_64>(seed)) {}

// Keys start at 1, so a nonzero key means the client is already on the air; nextKey_ only grows,
// so a key is never handed out twice.
Subscription Air::attach(AirClient& client, std::string name) {
  if (keyOf(client) != 0) throw std::logic_error("a radio attached to the air twice");
  return clients_.add(OnAir{&client, nextKey_++, std::move(name)});
}

// The loss is taken at the packet's start and held for its whole flight. Example: a 0 dBm frame
// across 60 dB of loss arrives at -60 dBm.
Arrival Air::arrivalAt(const Transmission& packet, const OnAir& listener) const {
  if (!pathLoss_) return {};
  return Arrival{packet.frame.powerDbm -
                 pathLoss_->lossDb(packet.from, listener.name, packet.start)};
}

// Example: one source on during [2, 5) within [0, 10) gives [0, 2) with nothing on, [2, 5) with
// the source, and [5, 10) with nothing.
std::vector<AmbientStretch> Air::ambient(const std::string& radio, Picoseconds from,
                                         Picoseconds to) const {
  if (to <= from) return {};
  if (!hasInterference()) return {AmbientStretch{from, to, {}}};
  struct Edge {
    Picoseconds t;
    bool on;
    std::size_t source;
  };
  std::vector<Edge> edges;
  const InterferenceSources& sources = *interference_;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    for (const rf::TimeSpan& span : sources[i]->onDuring(from, to)) {
      edges.push_back({span.from, true, i});
      edges.push_back({span.to, false, i});
    }
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.t < b.t; });
  std::vector<AmbientStretch> out;
  std::vector<bool> on(sources.size(), false);
  Picoseconds at = from;
  // Emits the stretch [at, until) with every source whose flag is set and moves `at` on.
  // Zero-length stretches, from edges at the same instant, are skipped by the early return. Each
  // power is worked out at the stretch's start.
  const auto close = [&](Picoseconds until) {
    if (until <= at) return;
    AmbientStretch stretch{at, until, {}};
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (!on[i]) continue;
      const rf::InterferenceSource& s = *sources[i];
      stretch.on.push_back({&s, s.powerDbm() - pathLoss_->lossDb(s.name(), radio, at)});
    }
    out.push_back(std::move(stretch));
    at = until;
  };
  // Each edge first closes the stretch before it, so that stretch still has the state from before
  // the edge, and only then flips its source.
  for (const Edge& e : edges) {
    close(e.t);
    on[e.source] = e.on;
  }
  // The last stretch runs from the last edge to `to`.
  close(to);
  return out;
}

void Air::reportReception(const ReceptionReport& report) {
  // Only outcomes other than Received reach the trace; the listeners below get every report,
  // Received included.
  if (report.outcome != ReceptionOutcome::Received && trace_.active()) {
    AirReception event;
    event.receiver = report.receiver;
    event.from = report.from;
    event.packetId = report.packetId;
    event.outcome = receptionOutcomeName(report.outcome);
    event.powerDbm = report.powerDbm;
    event.bitErrors = report.bitErrors;
    event.carrierToInterferenceDb = report.carrierToInterferenceDb;
    event.interfererFrom = report.interfererFrom;
    event.interfererId = report.interfererId;
    // Only an undetected corruption counts as delivered; every other outcome not traced as
    // Received was dropped.
    event.delivered = report.outcome == ReceptionOutcome::ReceivedCorrupted;
    event.powerKnown = report.powerKnown;
    event.text = report.text;
    trace_.emit(report.t, report.receiver, std::move(event));
  }
  receptionListeners_.forEach([&report](const auto& listener) { listener(report); });
}

std::uint64_t Air::keyOf(const AirClient& client) const {
  std::uint64_t key = 0;
  // A linear search; the predicate turns true once a match is found, which ends anyOf. The key
  // stays 0 when there is no match.
  clients_.anyOf([&](const OnAir& c) {
    if (c.client == &client) key = c.key;
    return key != 0;
  });
  return key;
}

const char* packetFaultName(PacketFault fault) {
  switch (fault) {
    case PacketFault::None:
      return "none";
    case PacketFault::Lost:
      return "lost";
    case PacketFault::Corrupted:
      return "corrupted";
  }
  return "?";
}

void Air::injectFault(Transmission& packet) const {
  if (!faults_) return;
  // An ACK is looked up by the packet it answers, any other packet by its sender's name and
  // ordinal.
  packet.injected = packet.answers ? faults_->forAckOf(*packet.answers)
                                   : faults_->forPacket({packet.from, packet.ordinal});
  // A fault can only add a loss, never clear one drawn from the loss model or an outage.
  if (packet.injected == PacketFault::Lost) packet.lost = true;
  if (packet.injected == PacketFault::Corrupted) {
    // The last bit: the CRC's when there is one, so the receiver drops it
    // as the silicon would.
    packet.injectedErrors = {packetBits(packet.frame) - 1};
  }
}

const Transmission& Air::transmit(AirClient& sender, std::string from, Frame frame,
                                  Picoseconds start, std::optional<PacketRef> answers,
                                  bool retransmission) {
  auto shared = std::make_shared<Transmission>();
  Transmission& packet = *shared;
  // Ids start at 1, which makes packetsSent() equal to nextId_ - 1.
  packet.id = nextId_++;
  // The ordinal is counted under the sender's name before `from` is moved below, so it is 1 for
  // each sender's first packet.
  packet.ordinal = ++sentBy_[from];
  packet.answers = std::move(answers);
  packet.retransmission = retransmission;
  packet.from = std::move(from);
  packet.start = std::max(start, clock_.now());  // nothing goes on air in the past
  const FrequencyOffset& crystal = frame.crystal;
  // The address phase is 8 preamble bits plus 8 bits per address byte (48 bits for a 5-byte
  // address), stretched or shrunk by the sender's crystal offset.
  packet.addressEnd =
      packet.start + crystal.duration(bitsToTime(8 + 8 * frame.address.size(), frame.rateKbps));
  packet.end = packet.start +
               crystal.duration(bitsToTime(packetBits(frame.address.size(), frame.payload.size(),
                                                      frame.crcBytes, frame.packetControl),
                                           frame.rateKbps));
  // The CRC and both durations read `frame` (and `crystal` refers into it), so they must come
  // before the move on the next line.
  packet.crc = packetCrc(frame);
  packet.frame = std::move(frame);

  // Always one draw per packet so that the sequence does not depend on p.
  const double draw = static_cast<double>((*random_)() >> 11) * 0x1.0p-53;
  packet.lost = draw < lossProbability_;
  for (const auto& [from_, to] : outages_) {
    // Half-open overlap: a packet ending exactly at an outage's start, or starting at its end, is
    // spared.
    if (packet.start < to && packet.end > from_) packet.lost = true;
  }
  injectFault(packet);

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
    if (packet.injected != PacketFault::None) event.injected = packetFaultName(packet.injected);
    event.id = packet.id;
    trace_.emit(packet.start, packet.from, std::move(event));
  }

  if (link_ != nullptr) link_->sent(*this, shared);
  // The id is copied because `shared` is moved into startFlight. The returned reference points
  // into the record that inFlight_ keeps until finish.
  const std::uint64_t id = packet.id;
  startFlight(id, std::move(shared), keyOf(sender));
  return packet;
}

const Transmission& Air::transmitCarrier(AirClient& sender, std::string from, unsigned channel,
                                         unsigned rateKbps, int powerDbm, Picoseconds start,
                                         Picoseconds length) {
  // A carrier has no address phase (addressEnd equals start), no ordinal, no loss draw, no fault
  // and no trace event.
  auto shared = std::make_shared<Transmission>();
  Transmission& carrier = *shared;
  carrier.id = nextId_++;
  carrier.carrier = true;
  carrier.from = std::move(from);
  carrier.start = std::max(start, clock_.now());
  carrier.addressEnd = carrier.start;
  carrier.end = carrier.start + length;
  carrier.frame.channel = channel;
  carrier.frame.rateKbps = rateKbps;
  carrier.frame.powerDbm = powerDbm;
  if (link_ != nullptr) link_->sent(*this, shared);
  const std::uint64_t id = carrier.id;
  startFlight(id, std::move(shared), keyOf(sender));
  return carrier;
}

bool Air::receiveForeign(std::shared_ptr<Transmission> packet) {
  // While no client hears, the packet is kept whatever its start time, and nothing is put on the
  // clock.
  const bool anyHearing = clients_.anyOf([](const OnAir& c) { return c.client->hearing(); });
  if (!anyHearing) {
    keptForeign_.push_back(std::move(packet));
    return true;
  }
  // Once someone hears, a packet whose start has passed cannot be replayed faithfully and is
  // refused.
  if (packet->start < clock_.now()) return false;
  startForeign(std::move(packet));
  return true;
}

void Air::startForeign(std::shared_ptr<Transmission> packet) {
  const Picoseconds start = packet->start;
  // Foreign packets get local ids from kForeign upward, so they never clash with this air's own
  // ids. Sender key 0 matches no client, so all of them are told.
  clock_.at(start, [this, packet = std::move(packet)] { startFlight(nextForeign_++, packet, 0); });
}

void Air::scheduleKeptForeign() {
  const Picoseconds now = clock_.now();
  // The vector is taken whole and then cleared, because a moved-from vector is left in an
  // unspecified state.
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
  clients_.forEach([this, &heard, senderKey](const OnAir& c) {
    if (c.key != senderKey) c.client->airStart(heard, arrivalAt(heard, c));
  });
}

void Air::startListening(AirClient& client) {
  // Kept packets are put into inFlight_ first, so the loop below sees those already on the air.
  scheduleKeptForeign();
  const std::uint64_t key = keyOf(client);
  std::optional<OnAir> listener;
  clients_.anyOf([&](const OnAir& c) {
    if (c.key == key) listener = c;
    return listener.has_value();
  });
  const Picoseconds now = clock_.now();
  for (auto& [id, flight] : inFlight_) {
    const Transmission& p = *flight.packet;
    const Picoseconds firstBitEnd =
        p.start + p.frame.crystal.duration(bitsToTime(1, p.frame.rateKbps));
    // The first bit runs from p.start, inclusive, to firstBitEnd, exclusive. A packet that starts
    // exactly now counts even if its first bit takes no time.
    const bool inFirstBit = p.start == now || (p.start < now && now < firstBitEnd);
    // A client not on the air has key 0; it is told of every packet, with an empty Arrival.
    if (key != 0 && flight.senderKey == key) continue;
    if (inFirstBit) {
      client.airStart(p, listener ? arrivalAt(p, *listener) : Arrival{});
    } else if (pathLoss_ && listener && p.start < now) {
      client.airPresent(p, arrivalAt(p, *listener));
    }
  }
}

void Air::cut(std::uint64_t id, Picoseconds t) {
  auto it = inFlight_.find(id);
  // Ids that are unknown or already finished are ignored, and a second cut of one packet does
  // nothing. The record is shared, so a foreign copy sees the cut as well.
  if (it == inFlight_.end() || it->second.packet->cut) return;
  it->second.packet->cut = true;
  trace_.info(t, it->second.packet->from, "packet cut short: the sender left TX mode");
}

void Air::finish(std::uint64_t id) {
  auto it = inFlight_.find(id);
  if (it == inFlight_.end()) return;
  // The entry is moved out and erased before the clients are told, so a client that calls back
  // into the air no longer finds it in flight. The moved record keeps the packet alive until the
  // calls return.
  InFlight flight = std::move(it->second);
  inFlight_.erase(it);
  clients_.forEach([&flight](const OnAir& c) {
    if (c.key != flight.senderKey) c.client->airEnd(*flight.packet);
  });
}

}  // namespace vboard::radio
