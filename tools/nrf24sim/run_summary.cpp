#include "run_summary.h"

#include <cstdio>

namespace nrf24sim {

namespace {
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

void RunSummary::consoleLine(const std::string& line) {
  if (line.rfind("Message a transmettre:>", 0) != 0) return;
  if (endsWith(line, " OK")) {
    ++ok_;
  } else if (endsWith(line, " MAX RETRANSMIT")) {
    ++maxRt_;
  } else if (endsWith(line, " TIMEOUT")) {
    ++timeout_;
  } else {
    ++other_;
  }
}

void RunSummary::onEvent(const vboard::TraceEvent& event) {
  if (const auto* air = std::get_if<vboard::AirPacket>(&event.data)) {
    // Data packets from the board's transmitter, acknowledgements back to it.
    if (air->ack == (air->from == "tx")) return;
    (air->ack ? acks_ : packets_)++;
    if (air->lost) (air->ack ? acksLost_ : packetsLost_)++;
  } else if (const auto* note = std::get_if<vboard::Note>(&event.data)) {
    if (note->severity != vboard::Severity::Warning) return;
    if (warnings_++ == 0) firstWarning_ = event.source + ": " + note->text;
  }
}

std::string RunSummary::render(vboard::Picoseconds virtualTime, double wallSeconds,
                               vboard::native::NativeFrontEnd::Stop stop,
                               const vboard::Trace& trace, const std::string& haltReason,
                               unsigned delivered) const {
  using Stop = vboard::native::NativeFrontEnd::Stop;
  const double v = vboard::toSeconds(virtualTime);
  char buf[512];
  std::string out;
  std::snprintf(buf, sizeof buf,
                "nrf24sim: %.6f s of virtual time in %.3f s of wall time (%.0fx real time)\n", v,
                wallSeconds, wallSeconds > 0 ? v / wallSeconds : 0.0);
  out += buf;
  std::snprintf(buf, sizeof buf, "  frames: %u (OK %u, MAX RETRANSMIT %u, TIMEOUT %u%s)\n",
                frames(), ok_, maxRt_, timeout_, other_ ? ", other" : "");
  out += buf;
  std::snprintf(buf, sizeof buf,
                "  air: %u packets from the transmitter (%u lost), %u acknowledgements heard "
                "back (%u lost)\n",
                packets_, packetsLost_, acks_, acksLost_);
  out += buf;
  std::snprintf(buf, sizeof buf, "  receiving node: %u payloads delivered\n", delivered);
  out += buf;
  if (warnings_ > 0) {
    out += "  warnings: " + std::to_string(warnings_) + " (first: " + firstWarning_ + ")\n";
  }
  switch (stop) {
    case Stop::Fault:
      out += "  stopped on a fault: " + trace.firstFault() + "\n";
      break;
    case Stop::Interrupted:
      out += "  interrupted\n";
      break;
    case Stop::Halted:
      out += "  the firmware halted: " + haltReason + "\n";
      break;
    case Stop::TimeReached:
    case Stop::Breakpoint:
    case Stop::Watchpoint:
    case Stop::Stepped:
      break;
  }
  return out;
}

}  // namespace nrf24sim
