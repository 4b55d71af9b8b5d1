#include "vcd_writer.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace nrf24sim {

namespace {
constexpr vboard::Picoseconds kTick = 10 * vboard::kNanosecond;  // the file's timescale
char idOf(int signal) { return static_cast<char>('!' + signal); }
std::string realText(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "r%.9g ", value);
  return buffer;
}
}  // namespace

VcdWriter::VcdWriter(std::ostream& out, std::vector<Signal> signals, std::vector<std::string> reals)
    : out_(out), signals_(std::move(signals)), reals_(std::move(reals)) {
  const int wires = static_cast<int>(signals_.size());
  out_ << "$timescale 10ns $end\n";
  for (int i = 0; i < wires; ++i) {
    out_ << "$var wire 1 " << idOf(i) << ' ' << signals_[i].name << " $end\n";
  }
  for (std::size_t i = 0; i < reals_.size(); ++i) {
    out_ << "$var real 64 " << idOf(wires + static_cast<int>(i)) << ' ' << reals_[i] << " $end\n";
  }
  out_ << "$enddefinitions $end\n#0\n$dumpvars\n";
  for (int i = 0; i < wires; ++i) {
    out_ << (signals_[i].initial ? '1' : '0') << idOf(i) << '\n';
    written_.push_back(signals_[i].initial);
  }
  for (std::size_t i = 0; i < reals_.size(); ++i) {
    out_ << realText(0) << idOf(wires + static_cast<int>(i)) << '\n';
    writtenReal_.push_back(0);
  }
  out_ << "$end\n";
}

void VcdWriter::onReal(std::size_t index, double value, vboard::Picoseconds t) {
  if (index >= reals_.size()) return;
  pending_.push_back(
      Change{t / kTick, order_++, static_cast<int>(signals_.size() + index), false, value});
}

void VcdWriter::onEdge(const std::string& net, bool level, vboard::Picoseconds t) {
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    if (signals_[i].net == net) {
      pending_.push_back(Change{t / kTick, order_++, static_cast<int>(i), level, 0});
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
  // A real variable changed more than once in one tick: only its last value.
  std::set<std::pair<std::uint64_t, int>> later;
  const auto wires = static_cast<int>(signals_.size());
  for (auto it = std::make_reverse_iterator(ready); it != pending_.rend(); ++it) {
    if (it->signal >= wires && !later.insert({it->tick, it->signal}).second) it->signal = -1;
  }
  std::for_each(pending_.begin(), ready, [&](const Change& c) {
    if (c.signal >= 0) write(c);
  });
  pending_.erase(pending_.begin(), ready);
}

void VcdWriter::write(const Change& change) {
  const auto wires = static_cast<int>(signals_.size());
  const bool real = change.signal >= wires;
  if (real ? writtenReal_[change.signal - wires] == change.value
           : written_[change.signal] == change.level) {
    return;
  }
  // Timestamps must strictly increase, and #0 holds the initial values.
  const std::uint64_t tick = std::max({change.tick, lastTick_, std::uint64_t{1}});
  if (tick != lastTick_) out_ << '#' << tick << '\n';
  lastTick_ = tick;
  if (real) {
    out_ << realText(change.value) << idOf(change.signal) << '\n';
    writtenReal_[change.signal - wires] = change.value;
  } else {
    out_ << (change.level ? '1' : '0') << idOf(change.signal) << '\n';
    written_[change.signal] = change.level;
  }
}

void VcdWriter::finish(vboard::Picoseconds end) {
  flushBefore(~vboard::Picoseconds{0});
  // Values at the last timestamp only become samples if time goes on after it.
  out_ << '#' << std::max(end / kTick, lastTick_ + 1) << '\n';
}

}  // namespace nrf24sim
