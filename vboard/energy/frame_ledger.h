// Charge per frame, as the board's SPI wires show the firmware's frames. The
// firmware sends one payload per frame: it powers the radio up (a CONFIG
// write with PWR_UP set), writes the payload (W_TX_PAYLOAD), reads STATUS
// until TX_DS or MAX_RT is set or its poll budget runs out (then it flushes
// the payload, FLUSH_TX), and powers the radio down again. Those
// transactions are on the wires whether or not a chip answers them, so the
// frames are found with the chip unplugged or absent too.
//
// A frame runs from the power-up write that precedes its payload to the next
// frame's, so it holds its start-up, packets, ACK waits and the idle time
// after it; the last frame of a run ends with it, incomplete. Its outcome is
// the firmware's verdict as the bus shows it: the first STATUS value read
// back with TX_DS or MAX_RT set (MAX_RT wins, as in the firmware), or
// TIMEOUT at a flush before any. Retransmissions are measured from one
// packet's start to the next packet's start in the same frame: the failed
// attempt's ACK wait, the TX settling and the packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/subscription.h"
#include "vboard/core/trace.h"
#include "vboard/energy/charge_meter.h"

namespace vboard::energy {

enum class Outcome { Ok, MaxRetransmit, Timeout, Undecided };
inline constexpr std::size_t kOutcomes = 4;
// "OK", "MAX RETRANSMIT", "TIMEOUT" (as the console prints them), "undecided".
const char* outcomeName(Outcome outcome);

// What one SPI transaction is to a frame of this firmware.
struct BusStep {
  enum class Kind { PowerUp, PowerDown, Payload, Status, FlushTx, Other };
  Kind kind = Kind::Other;
  std::uint8_t status = 0;  // Status: the register's value as read back
};
BusStep classify(const SpiTransaction& transaction);

struct FrameRecord {
  unsigned index = 0;                    // 0 for the first frame of the run
  Picoseconds start = 0;                 // the power-up write (or the payload's, without one)
  Picoseconds payload = 0;               // the W_TX_PAYLOAD write
  std::optional<Picoseconds> decidedAt;  // the STATUS read or the flush that gave the outcome
  std::optional<Picoseconds> settledAt;  // the power-down write after the payload
  Picoseconds end = 0;                   // the next frame's start, or the end of the run
  Picoseconds closedAt = 0;  // when its end became known: the next payload, or the run's
  Outcome outcome = Outcome::Undecided;
  bool complete = false;       // ended by the next frame
  unsigned attempts = 0;       // packets the transmitter put on the air
  std::vector<Charge> charge;  // per part of the meter
};

// Frames of one outcome, summed.
struct OutcomeTotals {
  unsigned frames = 0;         // complete frames
  std::vector<Charge> charge;  // per part of the meter
  Picoseconds span = 0;
};

class FrameLedger {
 public:
  // Frames kept as records (the rest only in the totals): memory does not
  // grow with virtual time.
  static constexpr std::size_t kKeptFrames = 64;

  // Listens to the trace from now on; `transmitter` names the board's radio.
  FrameLedger(Trace& trace, const ChargeMeter& meter, std::string transmitter);
  ~FrameLedger() = default;
  FrameLedger(const FrameLedger&) = delete;
  FrameLedger& operator=(const FrameLedger&) = delete;

  // Listeners, each while its handle lives.
  using Listener = std::function<void(const FrameRecord&)>;
  // Called with a frame when its payload is written (its start is then known).
  Subscription onStart(Listener listener) { return started_.add(std::move(listener)); }
  // Called when the firmware powers the radio down after the frame's payload
  // (its outcome and packets are then known, its charge not yet).
  Subscription onSettled(Listener listener) { return settled_.add(std::move(listener)); }
  // Called with each frame as it closes.
  Subscription onFrame(Listener listener) { return closed_.add(std::move(listener)); }
  // The run ended at `t`: the open frame closes, incomplete.
  void finish(Picoseconds t);

  // The first kKeptFrames frames.
  const std::vector<FrameRecord>& frames() const { return frames_; }
  // Every complete frame by outcome, and how many ended with the run.
  const OutcomeTotals& totals(Outcome outcome) const {
    return totals_[static_cast<std::size_t>(outcome)];
  }
  unsigned incompleteFrames() const { return incomplete_; }
  unsigned frameCount() const { return count_; }
  // Every retransmission seen, and their charge per part.
  unsigned retransmissions() const { return retransmissions_; }
  const std::vector<Charge>& retransmissionCharge() const { return retransmissionCharge_; }

 private:
  struct Mark {
    Picoseconds t = 0;
    std::vector<Charge> charge;
  };
  void onEvent(const TraceEvent& event);
  void busStep(Picoseconds t, const BusStep& step);
  void payloadWritten(Picoseconds t);
  void packetStarted(Picoseconds t);
  void close(const Mark& at, bool complete, Picoseconds now);

  const ChargeMeter& meter_;
  std::string transmitter_;
  SubscriberList<Listener> started_, settled_, closed_;
  Subscription trace_;

  std::optional<Mark> powerUp_;  // the last power-up write since the last payload
  std::optional<FrameRecord> open_;
  std::vector<Charge> atOpenStart_;
  std::vector<Charge> atLastPacket_;  // empty until a packet in the open frame
  std::vector<FrameRecord> frames_;
  std::vector<OutcomeTotals> totals_;
  unsigned incomplete_ = 0;
  unsigned count_ = 0;
  bool finished_ = false;

  unsigned retransmissions_ = 0;
  std::vector<Charge> retransmissionCharge_;
};

}  // namespace vboard::energy
