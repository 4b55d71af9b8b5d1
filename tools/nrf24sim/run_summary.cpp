/*
 * Builds the text printed at the end of a run. RunSummary::onEvent counts the firmware's result
 * lines, the packets on the air and the warnings as trace events arrive. render() then sets those
 * counts beside what the run itself reports in RunEnd. cpuText and speedText format the emulated
 * core's figures and the ratio of virtual time to wall time.
 */
#include "run_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nrf24sim {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string count(std::uint64_t n, const char* noun) {
  // Adds a plural "s" unless the count is exactly 1: count(1, "run") is "1 run" and count(0,
  // "run") is "0 runs".
  return std::to_string(n) + ' ' + noun + (n == 1 ? "" : "s");
}

}  // namespace

std::string cpuText(const vboard::emu::CpuFigures& f) {
  const auto spread = [](const vboard::emu::CpuFigures::Spread& t) {
    // With no runs there are no min, median or max to show, so the spread prints as "none".
    if (t.runs == 0) return std::string("none");
    return std::to_string(t.median) + " instructions (" + count(t.runs, "run") + ": min " +
           std::to_string(t.min) + ", median " + std::to_string(t.median) + ", max " +
           std::to_string(t.max) + ")";
  };
  // The shares are taken of thread, handler and idle time together. A zero total gives every share
  // 0 instead of dividing by zero.
  const double total = static_cast<double>(f.thread + f.handler + f.idle);
  const auto share = [total](vboard::Picoseconds t) {
    return total > 0 ? 100.0 * static_cast<double>(t) / total : 0.0;
  };
  char buf[256];
  std::string out = "  cpu: " + std::to_string(f.instructions) + " instructions; deepest stack ";
  std::snprintf(buf, sizeof buf, "%u bytes of the %u reserved (SP 0x%08X)\n", f.stackUsed(),
                f.stackReserve, f.lowestSp);
  out += buf;
  out += "  SysTick handler: frame ticks " + spread(f.frameTicks) + "; other ticks " +
         spread(f.otherTicks) + "\n";
  std::snprintf(buf, sizeof buf, "  core time: thread %.2f %%, handlers %.2f %%, idle %.2f %%\n",
                share(f.thread), share(f.handler), share(f.idle));
  return out + buf;
}

std::string speedText(double virtualSeconds, double wallSeconds) {
  // Written as !(x > 0) so that a NaN wall time is caught along with zero and negative values.
  if (!(wallSeconds > 0)) return "too fast to measure";
  const double x = virtualSeconds / wallSeconds;
  if (x < 1e-4) return "below 0.0001x";
  // Two significant digits, more only for the whole part: 0.78x, 4.7x, 212x.
  int decade = static_cast<int>(std::floor(std::log10(x)));
  // Example: x = 0.9996 gives decade -1, but 0.9996 * 100 rounds to 100, so decade becomes 0. That
  // gives one decimal and prints "1.0x" rather than "1.00x".
  if (std::round(x * std::pow(10.0, 1 - decade)) >= 100) ++decade;  // 0.9996 shows as 1.0
  // The decade sets the number of decimals: 0.78 has decade -1 and gets 2 decimals; 4.7 has decade
  // 0 and gets 1; 212 has decade 2 and gets 0, since the max() keeps the count from going
  // negative.
  const int decimals = std::max(0, 1 - decade);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*fx", decimals, x);
  return buf;
}

void RunSummary::onEvent(const vboard::TraceEvent& event) {
  // Only three kinds of event are counted. Console characters are gathered into lines by console_,
  // and each finished line goes to consoleLine. For air packets, the test ack == (from ==
  // transmitter_) drops acknowledgements sent by the transmitter and data packets sent by any
  // other radio.
  if (const auto* c = std::get_if<vboard::ConsoleChar>(&event.data)) {
    ConsoleLines::Line line;
    if (console_.add(event.t, c->c, line)) consoleLine(line.text);
  } else if (const auto* air = std::get_if<vboard::AirPacket>(&event.data)) {
    // Data packets from the board's transmitter, acknowledgements back to it.
    if (air->ack == (air->from == transmitter_)) return;
    (air->ack ? acks_ : packets_)++;
    // A lost packet has already been counted above, so each lost count is part of its total. This
    // keeps render's heard figure, acks_ - acksLost_, from going below zero.
    if (air->lost) (air->ack ? acksLost_ : packetsLost_)++;
  } else if (const auto* note = std::get_if<vboard::Note>(&event.data)) {
    if (note->severity != vboard::Severity::Warning) return;
    // The post-increment is 0 only for the first warning, so only that warning's source and text
    // are kept; later warnings are only counted.
    if (warnings_++ == 0) firstWarning_ = event.source + ": " + note->text;
  }
}

void RunSummary::consoleLine(const std::string& line) {
  // rfind(…, 0) is a prefix test. Console lines without this prefix are not frames and change no
  // counter.
  if (line.rfind("Message a transmettre:>", 0) != 0) return;
  // A line that ends in none of the three known results still counts as a frame, under other, so
  // frames() is always the sum of the four counters.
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

std::string RunSummary::render(const RunEnd& end) const {
  const double v = vboard::toSeconds(end.virtualTime);
  char buf[512];
  std::string out;
  std::snprintf(buf, sizeof buf,
                "nrf24sim: %.6f s of virtual time in %.3f s of wall time (%s real time)\n", v,
                end.wallSeconds, speedText(v, end.wallSeconds).c_str());
  out += buf;
  std::snprintf(buf, sizeof buf, "  frames: %u (OK %u, MAX RETRANSMIT %u, TIMEOUT %u", frames(),
                ok_, maxRt_, timeout_);
  out += buf;
  // The ", other N" part appears only when such lines were seen; the closing parenthesis is
  // written either way.
  out += (other_ ? ", other " + std::to_string(other_) : std::string()) + ")\n";
  out += "  air: " + count(packets_, "packet") + " from the transmitter (" +
         std::to_string(packetsLost_) + " lost), " + count(acks_, "acknowledgement") +
         " sent back (" + std::to_string(acks_ - acksLost_) + " heard, " +
         std::to_string(acksLost_) + " lost)\n";
  out += "  receiving node: " + count(end.delivered, "payload") + " delivered\n";
  if (warnings_ > 0) {
    out += "  warnings: " + std::to_string(warnings_) + " (first: " + firstWarning_ + ")\n";
  }
  // The CPU lines appear only when the run measured the core. The energy text is appended as given
  // and must bring its own line ends.
  if (end.cpu) out += cpuText(*end.cpu);
  out += end.energy;
  if (end.behindSeconds > 0) {
    std::snprintf(buf, sizeof buf, "  realtime: up to %.2f s behind the wall clock\n",
                  end.behindSeconds);
    out += buf;
  }
  if (end.peakMemoryKb > 0) {
    // The value is in kB and shown in MB: 2048 kB prints as "2.0 MB".
    std::snprintf(buf, sizeof buf, "  host: peak memory %.1f MB\n", end.peakMemoryKb / 1024.0);
    out += buf;
  }
  if (!end.stopped.empty()) out += "  stopped: " + end.stopped + "\n";
  return out;
}

}  // namespace nrf24sim
