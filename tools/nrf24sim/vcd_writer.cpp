#include "vcd_writer.h"

#include <algorithm>

namespace nrf24sim {

namespace {
constexpr vboard::Picoseconds kTick = 10 * vboard::kNanosecond;  // the file's timescale
char idOf(int signal) { return static_cast<char>('!' + signal); }
}  // namespace

VcdWriter::VcdWriter(std::ostream& out, std::vector<Signal> signals)
    : out_(out), signals_(std::move(signals)) {
  out_ << "$timescale 10ns $end\n";
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    out_ << "$var wire 1 " << idOf(static_cast<int>(i)) << ' ' << signals_[i].name << " $end\n";
  }
  out_ << "$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    out_ << (signals_[i].initial ? '1' : '0') << idOf(static_cast<int>(i)) << '\n';
    written_.push_back(signals_[i].initial);
  }
  out_ << "$end\n";
}

void VcdWriter::onEdge(const std::string& net, bool level, vboard::Picoseconds t) {
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    if (signals_[i].net == net) {
      pending_.push_back(Change{t / kTick, order_++, static_cast<int>(i), level});
      return;
    }
  }
}

void VcdWriter::flushBefore(vboard::Picoseconds now) {
  const std::uint64_t limit = now / kTick;
  auto ready = std::partition(pending_.begin(), pending_.end(),
                              [&](const Change& c) { return c.tick < limit; });
  std::sort(pending_.begin(), ready, [](const Change& a, const Change& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });
  std::for_each(pending_.begin(), ready, [&](const Change& c) { write(c); });
  pending_.erase(pending_.begin(), ready);
}

void VcdWriter::write(const Change& change) {
  if (written_[change.signal] == change.level) return;
  // Timestamps must strictly increase, and #0 holds the initial values.
  const std::uint64_t tick = std::max({change.tick, lastTick_, std::uint64_t{1}});
  if (tick != lastTick_) out_ << '#' << tick << '\n';
  lastTick_ = tick;
  out_ << (change.level ? '1' : '0') << idOf(change.signal) << '\n';
  written_[change.signal] = change.level;
}

void VcdWriter::finish(vboard::Picoseconds end) {
  flushBefore(~vboard::Picoseconds{0});
  // Values at the last timestamp only become samples if time goes on after it.
  out_ << '#' << std::max(end / kTick, lastTick_ + 1) << '\n';
}

}  // namespace nrf24sim
