// The air between the radios: carries each Enhanced ShockBurst packet from
// its first preamble bit to its last CRC bit, tells every other radio when a
// packet starts and ends, and decides which packets are lost.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/frequency_offset.h"
#include "vboard/core/subscription.h"
#include "vboard/core/time.h"
#include "vboard/core/trace.h"
#include "vboard/radio/frame.h"
#include "vboard/radio/packet_bits.h"
#include "vboard/radio/packet_faults.h"
#include "vboard/rf/interference_source.h"
#include "vboard/rf/path_loss.h"

namespace vboard::radio {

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
  // Its sender's k-th packet on the air (1-based, retransmissions counted).
  std::uint64_t ordinal = 0;
  // Its sender's retry of a payload it sent before (ESB's retransmission).
  bool retransmission = false;
  // An ACK: the packet it answers, by sender and ordinal.
  std::optional<PacketRef> answers;
  // A test's fault, decided by the sender: lost, or flipped bits.
  PacketFault injected = PacketFault::None;
  std::vector<std::uint64_t> injectedErrors;  // bit positions from the first preamble bit
  // No packet: a stretch of the unmodulated carrier a chip sends in its
  // test mode (RF_SETUP CONT_WAVE), on the frame's channel at its power.
  // Every radio takes it for interference; none can lock on it.
  bool carrier = false;
};

// How a packet reaches one radio.
struct Arrival {
  // Its power at the radio: the sender's output power less the path loss
  // between them. None on an air without a path loss model, where every
  // radio hears every packet perfectly.
  std::optional<double> powerDbm;
};

// A radio on the air.
class AirClient {
 public:
  virtual ~AirClient() = default;
  // Called at the packet's start and end.
  virtual void airStart(const Transmission& packet, const Arrival& arrival) = 0;
  virtual void airEnd(const Transmission& packet) = 0;
  // Whether a packet starting now could matter to it (a radio in RX mode).
  // A radio that starts to hear calls Air::startListening.
  virtual bool hearing() const { return true; }
  // A packet already past its first bit when the radio starts to hear: it
  // cannot be received any more, but its signal is there until its end.
  virtual void airPresent(const Transmission&, const Arrival&) {}
};

// What became of a packet at a radio that was listening for it (its channel,
// rate, format and one of its addresses), on an air with a path loss model.
enum class ReceptionOutcome {
  Received,
  ReceivedCorrupted,     // bit errors the CRC did not catch: delivered with wrong bytes
  BelowSensitivity,      // too weak to be heard at all
  ReceiverBusy,          // the demodulator was locked on another packet
  Collided,              // another signal took over part of it; the CRC failed
  BitErrors,             // noise and interference flipped bits; the CRC failed
  AddressNotRecognised,  // bit errors in the address
  LengthInvalid,         // a dynamic length field read above 32 bytes
  Cut,                   // its sender stopped before its end
  LossModel,             // the air's seeded loss or an outage took it
  InjectedLoss,          // a test's fault: lost on the air
  InjectedCorruption,    // a test's fault: a flipped bit; the CRC failed
  // A new payload with the PID and CRC of the last packet on its pipe (its
  // sender started afresh): ACKed, not stored, so lost without a word.
  Duplicate,
};
const char* receptionOutcomeName(ReceptionOutcome outcome);
// Every outcome, in the order above (a logic trace numbers them so).
inline constexpr ReceptionOutcome kReceptionOutcomes[] = {ReceptionOutcome::Received,
                                                          ReceptionOutcome::ReceivedCorrupted,
                                                          ReceptionOutcome::BelowSensitivity,
                                                          ReceptionOutcome::ReceiverBusy,
                                                          ReceptionOutcome::Collided,
                                                          ReceptionOutcome::BitErrors,
                                                          ReceptionOutcome::AddressNotRecognised,
                                                          ReceptionOutcome::LengthInvalid,
                                                          ReceptionOutcome::Cut,
                                                          ReceptionOutcome::LossModel,
                                                          ReceptionOutcome::InjectedLoss,
                                                          ReceptionOutcome::InjectedCorruption,
                                                          ReceptionOutcome::Duplicate};
static_assert(static_cast<int>(kReceptionOutcomes[std::size(kReceptionOutcomes) - 1]) ==
                  static_cast<int>(ReceptionOutcome::Duplicate),
              "every outcome is listed");

struct ReceptionReport {
  Picoseconds t = 0;     // when the receiver knew: the packet's end, or its start
  std::string receiver;  // the radio's name
  std::string from;      // the packet's sender, and its number on the sender's air
  std::uint64_t packetId = 0;
  ReceptionOutcome outcome = ReceptionOutcome::Received;
  double powerDbm = 0;     // the packet's power at the receiver
  bool powerKnown = true;  // false on a perfect link, where no power is worked out
  unsigned bitErrors = 0;  // flipped bits
  // The worst stretch of the packet against what overlapped it (infinite
  // when nothing did), and its strongest interferer.
  double carrierToInterferenceDb = 0;
  std::string interfererFrom;
  std::uint64_t interfererId = 0;
  std::string text;  // one line, as the trace gives it
};

// The world's sources that are not packets (carriers, Wi-Fi), shared by
// every air: each is a pure function of time, so a radio asks what was on
// over a stretch when it needs to know, and nothing is put on a clock.
using InterferenceSources = std::vector<std::shared_ptr<const rf::InterferenceSource>>;

// One source on during a stretch, at its power at the radio.
struct AmbientSignal {
  const rf::InterferenceSource* source;
  double powerDbm;
};
// A stretch of time during which the same sources are on.
struct AmbientStretch {
  Picoseconds from = 0;
  Picoseconds to = 0;
  std::vector<AmbientSignal> on;
};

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
  // `name` places it for the path loss model.
  Subscription attach(AirClient& client, std::string name = {});

  // From now on each packet reaches each radio at its sender's power less
  // the loss between them (nullptr: a perfect link for every radio).
  void setPathLoss(std::shared_ptr<const rf::PathLoss> pathLoss) {
    pathLoss_ = std::move(pathLoss);
  }
  const std::shared_ptr<const rf::PathLoss>& pathLoss() const { return pathLoss_; }

  // The sources that are not packets (nullptr: none). They reach a radio
  // only through the path loss model, from their names, as packets do.
  void setInterference(std::shared_ptr<const InterferenceSources> sources) {
    interference_ = std::move(sources);
  }
  bool hasInterference() const { return pathLoss_ && interference_ && !interference_->empty(); }
  // [from, to) cut where a source at `radio` comes or goes, each stretch
  // with the sources on during it (one empty stretch without any).
  std::vector<AmbientStretch> ambient(const std::string& radio, Picoseconds from,
                                      Picoseconds to) const;
  std::uint64_t seed() const { return seed_; }

  // What became of each packet at the radios that listened for it: the
  // radios report here, the trace gets the report's line as a note, and
  // `listener` (while the handle lives) the report.
  void reportReception(const ReceptionReport& report);
  Subscription onReception(std::function<void(const ReceptionReport&)> listener) {
    return receptionListeners_.add(std::move(listener));
  }

  // Faults a test puts on chosen packets (nullptr: none), decided here as
  // each packet starts: for a packet by its sender's name and ordinal, for
  // an ACK by the packet it answers.
  void setFaults(std::shared_ptr<const PacketFaults> faults) { faults_ = std::move(faults); }

  // Puts `frame` on the air from `start` (not before the clock's now, possibly a
  // little after it). Emits the AirPacket trace event. Returns the packet.
  // An ACK names the packet it answers; a retry says it is one.
  const Transmission& transmit(AirClient& sender, std::string from, Frame frame, Picoseconds start,
                               std::optional<PacketRef> answers = std::nullopt,
                               bool retransmission = false);
  // A stretch of test-mode carrier from `start` (not before the clock's now)
  // for `length`, on `channel` at `powerDbm`: on the air like a packet, but
  // no packet (no event, no loss draw, not counted as the sender's packet).
  const Transmission& transmitCarrier(AirClient& sender, std::string from, unsigned channel,
                                      unsigned rateKbps, int powerDbm, Picoseconds start,
                                      Picoseconds length);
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
  // A packet that started before this clock's now is kept only while no
  // radio here hears (nothing here can have missed it): false otherwise.
  [[nodiscard]] bool receiveForeign(std::shared_ptr<Transmission> packet);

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
  std::uint64_t seed_;
  std::shared_ptr<std::mt19937_64> random_;
  std::shared_ptr<const rf::PathLoss> pathLoss_;
  std::shared_ptr<const InterferenceSources> interference_;
  SubscriberList<std::function<void(const ReceptionReport&)>> receptionListeners_;
  // Marks the packet lost or corrupted when a fault is planned for it.
  void injectFault(Transmission& packet) const;

  double lossProbability_ = 0.0;
  std::shared_ptr<const PacketFaults> faults_;
  std::map<std::string, std::uint64_t> sentBy_;  // packets so far, by sender
  std::vector<std::pair<Picoseconds, Picoseconds>> outages_;
  // A client by a key never given again, so a packet's sender is known
  // apart from a client that later takes its place in memory.
  struct OnAir {
    AirClient* client;
    std::uint64_t key;
    std::string name;
  };
  Arrival arrivalAt(const Transmission& packet, const OnAir& listener) const;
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
