/*
 * Writes a VCD trace. The constructor writes the header: each scope's wires, then its reals, in
 * the order the scopes first appear, and every variable's value at #0. Wires and reals share one
 * index space, wires first, which also picks the identifier codes. Changes of one tick are
 * buffered in held_ and written when a later tick arrives, at flushBefore, or at finish. written_
 * and writtenReal_ keep a repeated value from being written again. finish must come last to close
 * the file with a later timestamp.
 */
#include "vcd_writer.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace nrf24sim {

namespace {
constexpr vboard::Picoseconds kTick = 10 * vboard::kNanosecond;  // the file's timescale
// Identifier codes are printable ASCII, '!' to '~': one character for the
// first 94 variables, more after them.
std::string idOf(int signal) {
  // Base 94, lowest digit first: 93 gives "~", and 94 gives "!" followed by a double quote.
  constexpr int kCodes = '~' - '!' + 1;
  std::string id;
  do {
    id += static_cast<char>('!' + signal % kCodes);
    signal /= kCodes;
  } while (signal > 0);
  return id;
}
std::string realText(double value) {
  char buffer[32];
  // The trailing space separates the value from the identifier code that follows it on the line.
  std::snprintf(buffer, sizeof buffer, "r%.9g ", value);
  return buffer;
}
}  // namespace

VcdWriter::VcdWriter(std::ostream& out, std::vector<Signal> signals, std::vector<Real> reals,
                     const std::string& comment)
    : out_(out), signals_(std::move(signals)), reals_(std::move(reals)) {
  const int wires = static_cast<int>(signals_.size());
  out_ << "$timescale 10ns $end\n";
  if (!comment.empty()) out_ << "$comment\n" << comment << "\n$end\n";
  // The top's variables first, then each scope's, in the order they first appear.
  std::vector<std::string> scopes{""};
  // Keeps each scope once, at its first place, so the top's "" stays first.
  const auto note = [&scopes](const std::string& scope) {
    if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) scopes.push_back(scope);
  };
  for (const auto& s : signals_) note(s.scope);
  for (const auto& r : reals_) note(r.scope);
  for (const auto& scope : scopes) {
    if (!scope.empty()) out_ << "$scope module " << scope << " $end\n";
    for (int i = 0; i < wires; ++i) {
      if (signals_[i].scope != scope) continue;
      out_ << "$var wire 1 " << idOf(i) << ' ' << signals_[i].name << " $end\n";
    }
    for (std::size_t i = 0; i < reals_.size(); ++i) {
      if (reals_[i].scope != scope) continue;
      out_ << "$var real 64 " << idOf(wires + static_cast<int>(i)) << ' ' << reals_[i].name
           << " $end\n";
    }
    if (!scope.empty()) out_ << "$upscope $end\n";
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
  // An index past the declared reals is ignored.
  if (index >= reals_.size()) return;
  add(Change{t / kTick, static_cast<int>(signals_.size() + index), false, value});
}

void VcdWriter::onEdge(const std::string& net, bool level, vboard::Picoseconds t) {
  // A net no signal watches is ignored; only the first signal on that net is updated.
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    if (signals_[i].net == net) {
      add(Change{t / kTick, static_cast<int>(i), level, 0});
      return;
    }
  }
}

void VcdWriter::add(const Change& change) {
  // Relies on changes arriving in time order: a change at a new tick first writes out the previous
  // tick.
  if (!held_.empty() && held_.front().tick != change.tick) writeHeld();
  held_.push_back(change);
}

void VcdWriter::flushBefore(vboard::Picoseconds now) {
  // The held tick is written only once now's tick is past it; a change at now's own tick could
  // still join it.
  if (!held_.empty() && held_.front().tick < now / kTick) writeHeld();
}

void VcdWriter::writeHeld() {
  // A real variable changed more than once in one tick: only its last value.
  const auto wires = static_cast<int>(signals_.size());
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const Change& c = held_[i];
    // Wires keep every edge of the tick, in order: for example, 0 to 1 to 0 writes both values
    // under one timestamp.
    const bool superseded =
        c.signal >= wires &&
        std::any_of(held_.begin() + static_cast<std::ptrdiff_t>(i) + 1, held_.end(),
                    [&](const Change& later) { return later.signal == c.signal; });
    if (!superseded) write(c);
  }
  held_.clear();
}

void VcdWriter::write(const Change& change) {
  const auto wires = static_cast<int>(signals_.size());
  const bool real = change.signal >= wires;
  // A value equal to the last one written produces no line.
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
  writeHeld();
  // Values at the last timestamp only become samples if time goes on after it.
  out_ << '#' << std::max(end / kTick, lastTick_ + 1) << '\n';
}

}  // namespace nrf24sim
