#include "vboard/energy/frame_ledger.h"

namespace vboard::energy {

namespace {
constexpr std::string_view kFrameLineHead = "Message a transmettre:>";
}

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "OK";
    case Outcome::MaxRetransmit:
      return "MAX RETRANSMIT";
    case Outcome::Timeout:
      return "TIMEOUT";
    case Outcome::Other:
      return "other";
  }
  return "?";
}

std::optional<Outcome> frameOutcome(std::string_view line) {
  if (!line.starts_with(kFrameLineHead)) return std::nullopt;
  if (line.ends_with(" OK")) return Outcome::Ok;
  if (line.ends_with(" MAX RETRANSMIT")) return Outcome::MaxRetransmit;
  if (line.ends_with(" TIMEOUT")) return Outcome::Timeout;
  return Outcome::Other;
}

FrameLedger::FrameLedger(Trace& trace, const ChargeMeter& meter, std::string transmitter)
    : meter_(meter),
      transmitter_(std::move(transmitter)),
      totals_(kOutcomes, OutcomeTotals{0, std::vector<Charge>(meter.parts(), 0), 0}),
      retransmissionCharge_(meter.parts(), 0) {
  std::weak_ptr<bool> alive = alive_;
  trace.subscribe([this, alive](const TraceEvent& event) {
    if (auto a = alive.lock(); a && *a) onEvent(event);
  });
}

FrameLedger::~FrameLedger() { *alive_ = false; }

void FrameLedger::onEvent(const TraceEvent& event) {
  if (finished_) return;
  if (const auto* c = std::get_if<ConsoleChar>(&event.data)) {
    consoleChar(event.t, c->c);
  } else if (const auto* packet = std::get_if<AirPacket>(&event.data)) {
    if (packet->from == transmitter_ && !packet->ack) packetStarted(packet->start);
  }
}

void FrameLedger::consoleChar(Picoseconds t, char c) {
  if (line_.empty()) {
    lineStart_ = t;
    atLineStart_ = meter_.charges(t);
    packetsInLine_ = 0;
    atLastPacket_.clear();
  }
  line_ += c;
  if (c != '\n') return;
  std::string text = line_;
  line_.clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const auto outcome = frameOutcome(text);
  if (!outcome) {
    if (open_) open_->attempts += packetsInLine_;
    return;
  }
  if (open_) close(lineStart_, atLineStart_, true, t);
  FrameRecord frame;
  frame.index = count_++;
  frame.start = lineStart_;
  frame.lineEnd = t;
  frame.line = std::move(text);
  frame.outcome = *outcome;
  frame.attempts = packetsInLine_;
  open_ = std::move(frame);
  atOpenStart_ = atLineStart_;
  if (lineListener_) lineListener_(*open_);
}

void FrameLedger::packetStarted(Picoseconds t) {
  const auto now = meter_.charges(t);
  if (!atLastPacket_.empty()) {
    ++retransmissions_;
    for (std::size_t i = 0; i < now.size(); ++i) {
      retransmissionCharge_[i] += now[i] - atLastPacket_[i];
    }
  }
  atLastPacket_ = now;
  if (line_.empty() && open_) {
    ++open_->attempts;  // outside any line: the open frame's
  } else {
    ++packetsInLine_;
  }
}

void FrameLedger::close(Picoseconds t, const std::vector<Charge>& at, bool complete,
                        Picoseconds now) {
  FrameRecord frame = std::move(*open_);
  open_.reset();
  frame.end = t;
  frame.closedAt = now;
  frame.complete = complete;
  frame.charge.resize(at.size());
  for (std::size_t i = 0; i < at.size(); ++i) frame.charge[i] = at[i] - atOpenStart_[i];
  if (complete) {
    auto& totals = totals_[static_cast<std::size_t>(frame.outcome)];
    ++totals.frames;
    for (std::size_t i = 0; i < frame.charge.size(); ++i) totals.charge[i] += frame.charge[i];
    totals.span += frame.end - frame.start;
  } else {
    ++incomplete_;
  }
  if (frame.outcome == Outcome::MaxRetransmit && !firstMaxRt_) firstMaxRt_ = frame;
  if (listener_) listener_(frame);
  if (frames_.size() < kKeptFrames) frames_.push_back(std::move(frame));
}

void FrameLedger::finish(Picoseconds t) {
  if (finished_) return;
  finished_ = true;
  if (open_) close(t, meter_.charges(t), false, t);
}

}  // namespace vboard::energy
