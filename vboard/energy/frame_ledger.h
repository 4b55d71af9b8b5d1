// Charge per frame. A frame runs from the first character of its console
// line ("Message a transmettre:>...<: OK") to the first character of the
// next frame's line, or to the end of the run (then it is incomplete): the
// firmware powers the radio up just before it prints that line, so a frame
// holds its own start-up, packets, ACK waits and the idle time after it.
// Retransmissions are measured from one packet's start to the next packet's
// start in the same line: the failed attempt's ACK wait, the TX settling and
// the packet.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/core/trace.h"
#include "vboard/energy/charge_meter.h"

namespace vboard::energy {

enum class Outcome { Ok, MaxRetransmit, Timeout, Other };
inline constexpr std::size_t kOutcomes = 4;
const char* outcomeName(Outcome outcome);  // as the console prints it: "OK", "MAX RETRANSMIT", ...
// The outcome of the firmware's frame line (without "\r\n"); nullopt for other lines.
std::optional<Outcome> frameOutcome(std::string_view line);

struct FrameRecord {
  unsigned index = 0;        // 0 for the first frame of the run
  Picoseconds start = 0;     // first character of its console line
  Picoseconds end = 0;       // first character of the next frame's line, or the end of the run
  Picoseconds lineEnd = 0;   // last character of its console line
  Picoseconds closedAt = 0;  // when its end became known: the next line's end, or the run's
  std::string line;          // the console line without "\r\n"
  Outcome outcome = Outcome::Other;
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
  FrameLedger(Trace& trace, const ChargeMeter& meter, std::string transmitter = "tx");
  ~FrameLedger();
  FrameLedger(const FrameLedger&) = delete;
  FrameLedger& operator=(const FrameLedger&) = delete;

  // Called with each frame as it closes.
  void onFrame(std::function<void(const FrameRecord&)> listener) {
    listener_ = std::move(listener);
  }
  // Called when a frame's console line is complete (its charge not yet known).
  void onLine(std::function<void(const FrameRecord&)> listener) {
    lineListener_ = std::move(listener);
  }
  // The run ended at `t`: the open frame closes, incomplete.
  void finish(Picoseconds t);

  // The first kKeptFrames frames, and the first that ended in MAX_RT.
  const std::vector<FrameRecord>& frames() const { return frames_; }
  const std::optional<FrameRecord>& firstMaxRetransmit() const { return firstMaxRt_; }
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
  void onEvent(const TraceEvent& event);
  void consoleChar(Picoseconds t, char c);
  void packetStarted(Picoseconds t);
  void close(Picoseconds t, const std::vector<Charge>& at, bool complete, Picoseconds now);

  const ChargeMeter& meter_;
  std::string transmitter_;
  std::function<void(const FrameRecord&)> listener_;
  std::function<void(const FrameRecord&)> lineListener_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::string line_;
  Picoseconds lineStart_ = 0;
  std::vector<Charge> atLineStart_;
  unsigned packetsInLine_ = 0;
  std::vector<Charge> atLastPacket_;  // empty until a packet in this line

  std::optional<FrameRecord> open_;
  std::vector<Charge> atOpenStart_;
  std::vector<FrameRecord> frames_;
  std::optional<FrameRecord> firstMaxRt_;
  std::vector<OutcomeTotals> totals_;
  unsigned incomplete_ = 0;
  unsigned count_ = 0;
  bool finished_ = false;

  unsigned retransmissions_ = 0;
  std::vector<Charge> retransmissionCharge_;
};

}  // namespace vboard::energy
