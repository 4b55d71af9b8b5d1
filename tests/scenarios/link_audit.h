// Follows a run's trace as it happens and checks that the console and the
// air tell one story: frame lines in counter order with none skipped; every
// payload the receiving node hands up belongs to the frame whose line is the
// latest on the console (nothing out of order, twice, or unannounced); every
// OK frame delivered exactly once; every frame whose ACK came back reported OK;
// the boot finding the transceiver when there is one. A frame may be
// delivered and still end in MAX RETRANSMIT (its ACKs lost): allowed and counted.
//
// Streaming, so that a run of a virtual day needs no more memory than a
// minute's; the per-frame records are kept only on request.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vboard/board/board.h"
#include "vboard/core/trace.h"

namespace scenarios {

using vboard::Picoseconds;

struct FrameRecord {
  unsigned counter = 0;
  Picoseconds lineStart = 0;
  Picoseconds lineEnd = 0;     // its '\n'
  std::string outcome;         // "[2E] OK", "[1E] MAX RETRANSMIT", "TIMEOUT"
  unsigned attempts = 0;       // data packets the transmitter put on air
  unsigned attemptsHeard = 0;  // of them, not lost on air
  unsigned acksHeard = 0;      // acknowledgements not lost on air
  unsigned deliveries = 0;
  unsigned sysTicks = 0;  // SysTick handler entries from this line's start to the next's
};

class LinkAudit {
 public:
  static constexpr const char* kBootLine = "The transceiver nRF24L01 is on-line.";
  static constexpr const char* kNotRespondingLine = "The transceiver nRF24L01 is not responding.";
  static constexpr const char* kFrameHead = "456D697373696F6E2070617175657420235F";

  // okMeansDelivered false: no radio behind the console (a stand-in chip), so
  // an OK is not checked against the receiving node, nor the boot's check of
  // the transceiver.
  explicit LinkAudit(vboard::Board& board, bool keepFrames = true, bool okMeansDelivered = true)
      : transmitter_(board.name()),
        receiver_(board.receiver().name()),
        keep_(keepFrames),
        okMeansDelivered_(okMeansDelivered) {
    listening_ = board.trace().subscribe([this](const vboard::TraceEvent& e) { onEvent(e); });
  }

  // Closes the last frame; call once, after the run.
  void finish() {
    if (open_) close();
  }

  // Problems found, each one sentence (at most the first 20).
  const std::vector<std::string>& problems() const { return problems_; }
  const std::vector<FrameRecord>& frames() const { return frames_; }
  const std::vector<std::string>& otherLines() const { return otherLines_; }
  std::uint64_t frameCount() const { return count_.frames; }
  std::uint64_t ok() const { return count_.ok; }
  std::uint64_t maxRetransmit() const { return count_.maxRt; }
  std::uint64_t timeouts() const { return count_.timeout; }
  std::uint64_t deliveries() const { return count_.deliveries; }
  std::uint64_t deliveredMaxRetransmit() const { return count_.deliveredMaxRt; }
  std::uint64_t wraps() const { return count_.wraps; }
  std::uint64_t consoleLines() const { return count_.lines; }

 private:
  void problem(Picoseconds t, const std::string& what) {
    if (problems_.size() >= 20) return;
    char at[32];
    std::snprintf(at, sizeof at, "at %.6f s: ", static_cast<double>(t) / 1e12);
    problems_.push_back(at + what);
  }

  void onEvent(const vboard::TraceEvent& e) {
    if (const auto* c = std::get_if<vboard::ConsoleChar>(&e.data)) {
      if (line_.empty()) lineStart_ = e.t;
      line_ += c->c;
      if (c->c == '\n') endLine(e.t);
      // A frame line is known once its counter is out: the payload goes on air after.
      if (line_.size() == kCounterEnd && line_.rfind(kLinePrefix, 0) == 0) startFrame();
    } else if (const auto* p = std::get_if<vboard::AirPacket>(&e.data)) {
      if (!open_) return;
      if (p->from == transmitter_ && !p->ack) {
        ++current_.attempts;
        if (!p->lost) ++current_.attemptsHeard;
      } else if (p->from == receiver_ && p->ack && !p->lost) {
        ++current_.acksHeard;
      }
    } else if (const auto* d = std::get_if<vboard::Delivered>(&e.data)) {
      ++count_.deliveries;
      if (!open_) {
        problem(e.t, "a payload delivered before any frame line: " + hex(d->payload));
        return;
      }
      if (hex(d->payload) != expectedPayload(current_.counter)) {
        problem(e.t, "delivered " + hex(d->payload) + " while the console's latest frame is " +
                         expectedPayload(current_.counter));
      }
      if (++current_.deliveries > 1) problem(e.t, "frame delivered twice: " + hex(d->payload));
    } else if (const auto* x = std::get_if<vboard::ExceptionEntry>(&e.data)) {
      if (x->number == kSysTickException && open_) ++current_.sysTicks;
    }
  }

  void startFrame() {
    const std::string hexPart = line_.substr(kLinePrefix.size(), 40);
    if (open_) close();
    const unsigned counter = static_cast<unsigned>(std::stoul(hexPart.substr(36, 2), nullptr, 16));
    if (hexPart.substr(0, 36) != kFrameHead || hexPart.substr(38) != "00") {
      problem(lineStart_, "frame line with a foreign payload: " + hexPart);
    }
    if (count_.frames > 0 && counter != ((lastCounter_ + 1) & 0xFF)) {
      problem(lineStart_, "counter " + hex2(counter) + " follows " + hex2(lastCounter_));
    }
    if (count_.frames > 0 && counter == 0) ++count_.wraps;
    if (count_.frames == 0 && counter != 0) problem(lineStart_, "the first frame is not 00");
    lastCounter_ = counter;
    ++count_.frames;
    current_ = FrameRecord{};
    current_.counter = counter;
    current_.lineStart = lineStart_;
    open_ = true;
  }

  void endLine(Picoseconds t) {
    ++count_.lines;
    const std::string text = line_.substr(0, line_.size() >= 2 ? line_.size() - 2 : 0);
    line_.clear();
    if (text.rfind(kLinePrefix, 0) != 0) {
      if (okMeansDelivered_ && text == kNotRespondingLine) {
        problem(t, "the boot says the transceiver is not responding, with the chip on the bus");
      }
      otherLines_.push_back(text);
      return;
    }
    current_.lineEnd = t;
    current_.outcome = text.size() > kCounterEnd + 3 ? text.substr(kCounterEnd + 3) : "";
    if (text.compare(kCounterEnd, 3, "<: ") != 0) problem(t, "malformed frame line: " + text);
  }

  void close() {
    open_ = false;
    const auto& o = current_.outcome;
    const bool ok = o.size() == 7 && o[0] == '[' && o.substr(3) == "] OK";
    const bool maxRt = o.size() == 19 && o[0] == '[' && o.substr(3) == "] MAX RETRANSMIT";
    if (!ok && okMeansDelivered_ && current_.acksHeard > 0 && current_.lineEnd != 0) {
      // The chip heard the ACK, so TX_DS rose: the firmware must have said OK.
      problem(current_.lineStart, "frame " + hex2(current_.counter) +
                                      " had its ACK back, yet the console says '" + o + "'");
    }
    if (ok) {
      ++count_.ok;
      if (okMeansDelivered_ && current_.deliveries != 1) {
        problem(current_.lineStart, "OK frame " + hex2(current_.counter) + " delivered " +
                                        std::to_string(current_.deliveries) + " times");
      }
    } else if (maxRt) {
      ++count_.maxRt;
      if (current_.deliveries > 0) ++count_.deliveredMaxRt;
    } else if (o == "TIMEOUT") {
      ++count_.timeout;
    } else if (current_.lineEnd != 0) {
      problem(current_.lineStart, "unknown outcome '" + o + "'");
    }
    if (keep_) frames_.push_back(current_);
  }

  static std::string hex2(unsigned v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
  }
  static std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (auto b : bytes) out += hex2(b);
    return out;
  }
  static std::string expectedPayload(unsigned counter) {
    return std::string(kFrameHead) + hex2(counter) + "00";
  }

  static constexpr int kSysTickException = 15;
  inline static const std::string kLinePrefix = "Message a transmettre:>";
  static constexpr std::size_t kCounterEnd = 23 + 40;  // prefix and 20 bytes in hex

  std::string transmitter_, receiver_;  // the radios' names
  bool keep_;
  bool okMeansDelivered_;
  std::string line_;
  Picoseconds lineStart_ = 0;
  bool open_ = false;
  FrameRecord current_;
  unsigned lastCounter_ = 0;
  struct {
    std::uint64_t frames = 0, ok = 0, maxRt = 0, timeout = 0, deliveries = 0, deliveredMaxRt = 0,
                  wraps = 0, lines = 0;
  } count_;
  std::vector<FrameRecord> frames_;
  std::vector<std::string> otherLines_;
  std::vector<std::string> problems_;
  vboard::Subscription listening_;
};

}  // namespace scenarios
