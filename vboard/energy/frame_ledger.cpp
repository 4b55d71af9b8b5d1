/*
 * Rebuilds the firmware's radio frames from the SPI transactions the bus monitor traces and from
 * the transmitter's air packets, and books the metered charge to each frame. classify turns each
 * transaction into a step. busStep opens a frame at each payload write, takes its outcome from
 * STATUS reads or a flush, and notes its power-down. packetStarted counts attempts and
 * retransmission charge. Each payload closes the previous frame at the new frame's start mark,
 * finish closes the last frame as incomplete, and events after finish are ignored.
 */
#include "vboard/energy/frame_ledger.h"

#include "vboard/core/spi_monitor.h"

namespace vboard::energy {

namespace {
// The nRF24L01+ commands and bits a frame is made of.
constexpr std::uint8_t kWriteConfig = 0x20;  // W_REGISTER | CONFIG
constexpr std::uint8_t kConfigPwrUp = 0x02;
constexpr std::uint8_t kReadStatus = 0x07;  // R_REGISTER | STATUS
constexpr std::uint8_t kStatusTxDs = 0x20;
constexpr std::uint8_t kStatusMaxRt = 0x10;
constexpr std::uint8_t kWriteTxPayload = 0xA0;
constexpr std::uint8_t kFlushTx = 0xE1;
}  // namespace

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "OK";
    case Outcome::MaxRetransmit:
      return "MAX RETRANSMIT";
    case Outcome::Timeout:
      return "TIMEOUT";
    case Outcome::Undecided:
      return "undecided";
  }
  return "?";
}

BusStep classify(const SpiTransaction& transaction) {
  const auto& mosi = transaction.mosi;
  const auto& miso = transaction.miso;
  using Kind = BusStep::Kind;
  // An empty transaction, or any transaction not matched below, is Other, and busStep ignores it.
  if (mosi.empty()) return {};
  if (mosi.size() == 2 && mosi[0] == kWriteConfig) {
    // Only the PWR_UP bit of the written CONFIG value decides; the value's other bits are not
    // looked at.
    return {(mosi[1] & kConfigPwrUp) != 0 ? Kind::PowerUp : Kind::PowerDown, 0};
  }
  // The value comes in the second byte; the first is STATUS too on a real
  // chip, but the firmware decides on the second, whatever drives MISO.
  if (mosi.size() == 2 && mosi[0] == kReadStatus && miso.size() == 2) {
    return {Kind::Status, miso[1]};
  }
  // Needs at least one payload byte after the command, so a bare command byte is not a payload
  // write.
  if (mosi.size() >= 2 && mosi[0] == kWriteTxPayload) return {Kind::Payload, 0};
  if (mosi.size() == 1 && mosi[0] == kFlushTx) return {Kind::FlushTx, 0};
  return {};
}

// Each outcome's totals start with one zero per meter part, matching the length of the charge
// vectors that close adds into them.
FrameLedger::FrameLedger(Trace& trace, const ChargeMeter& meter, std::string transmitter)
    : meter_(meter),
      transmitter_(std::move(transmitter)),
      totals_(kOutcomes, OutcomeTotals{0, std::vector<Charge>(meter.parts(), 0), 0}),
      retransmissionCharge_(meter.parts(), 0) {
  // Subscribes last, after every member is built, because the callback uses those members from the
  // first event on.
  trace_ = trace.subscribe([this](const TraceEvent& event) { onEvent(event); });
}

void FrameLedger::onEvent(const TraceEvent& event) {
  // After finish, no later event can open, decide or close a frame.
  if (finished_) return;
  if (const auto* spi = std::get_if<SpiTransaction>(&event.data)) {
    // The wires' own view: chips report theirs too, and may be absent.
    if (event.source == SpiMonitor::kTraceSource) busStep(event.t, classify(*spi));
  } else if (const auto* packet = std::get_if<AirPacket>(&event.data)) {
    // ACK packets and packets from other boards do not start an attempt.
    if (packet->from == transmitter_ && !packet->ack) packetStarted(packet->start);
  }
}

void FrameLedger::busStep(Picoseconds t, const BusStep& step) {
  using Kind = BusStep::Kind;
  switch (step.kind) {
    case Kind::PowerUp:
      // Repeated power-ups before a payload overwrite the mark, so a frame starts at the last one.
      powerUp_ = Mark{t, meter_.charges(t)};
      break;
    case Kind::Payload:
      payloadWritten(t);
      break;
    case Kind::Status:
      // Only the first STATUS read with either bit set decides, and with both bits set MAX_RT
      // wins. Reads made before any payload find no open frame and are dropped.
      if (open_ && !open_->decidedAt && (step.status & (kStatusTxDs | kStatusMaxRt)) != 0) {
        open_->outcome = (step.status & kStatusMaxRt) != 0 ? Outcome::MaxRetransmit : Outcome::Ok;
        open_->decidedAt = t;
      }
      break;
    case Kind::FlushTx:
      if (open_ && !open_->decidedAt) {
        open_->outcome = Outcome::Timeout;  // the poll budget ran out
        open_->decidedAt = t;
      }
      break;
    case Kind::PowerDown:
      // Only the first power-down after the payload counts, so settled listeners hear of the frame
      // once.
      if (open_ && !open_->settledAt) {
        open_->settledAt = t;
        settled_.forEach([this](Listener& listener) { listener(*open_); });
      }
      break;
    case Kind::Other:
      break;
  }
}

void FrameLedger::payloadWritten(Picoseconds t) {
  // The frame began with the power-up write before its payload, if any.
  Mark start = powerUp_ ? std::move(*powerUp_) : Mark{t, meter_.charges(t)};
  powerUp_.reset();
  // The previous frame ends at this frame's start mark, so frames tile the run and the power-up
  // time is charged to the new frame. close has to run before open_ and atOpenStart_ are replaced,
  // because it reads both.
  if (open_) close(start, true, t);
  FrameRecord frame;
  frame.index = count_++;
  frame.start = start.t;
  frame.payload = t;
  open_ = std::move(frame);
  atOpenStart_ = std::move(start.charge);
  // Cleared so that the new frame's first packet is not counted as a retransmission.
  atLastPacket_.clear();
  started_.forEach([this](Listener& listener) { listener(*open_); });
}

void FrameLedger::packetStarted(Picoseconds t) {
  if (!open_) return;
  ++open_->attempts;
  const auto now = meter_.charges(t);
  // The first packet of a frame only sets the mark, and each later packet adds the charge since
  // the previous packet start: three packets make two retransmissions.
  if (!atLastPacket_.empty()) {
    ++retransmissions_;
    for (std::size_t i = 0; i < now.size(); ++i) {
      retransmissionCharge_[i] += now[i] - atLastPacket_[i];
    }
  }
  atLastPacket_ = now;
}

void FrameLedger::close(const Mark& at, bool complete, Picoseconds now) {
  FrameRecord frame = std::move(*open_);
  open_.reset();
  frame.end = at.t;
  frame.closedAt = now;
  frame.complete = complete;
  frame.charge.resize(at.charge.size());
  for (std::size_t i = 0; i < at.charge.size(); ++i) {
    frame.charge[i] = at.charge[i] - atOpenStart_[i];
  }
  // Incomplete frames are only counted; they are never added to the outcome totals or spans.
  if (complete) {
    auto& totals = totals_[static_cast<std::size_t>(frame.outcome)];
    ++totals.frames;
    for (std::size_t i = 0; i < frame.charge.size(); ++i) totals.charge[i] += frame.charge[i];
    totals.span += frame.end - frame.start;
  } else {
    ++incomplete_;
  }
  // Listeners see the frame before it may be moved into frames_. Once kKeptFrames records are
  // kept, only the totals keep growing.
  closed_.forEach([&frame](Listener& listener) { listener(frame); });
  if (frames_.size() < kKeptFrames) frames_.push_back(std::move(frame));
}

void FrameLedger::finish(Picoseconds t) {
  // A second call does nothing.
  if (finished_) return;
  finished_ = true;
  if (open_) close(Mark{t, meter_.charges(t)}, false, t);
}

}  // namespace vboard::energy
