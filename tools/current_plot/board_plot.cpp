/*
 * Records the board's supply current and trace marks for a current plot, subscribing to the charge
 * meter's steps and to the trace. Everything recent is held for `horizon_` of virtual time, and
 * `prune` folds older steps into `recentBase_` so the value at any kept instant stays exact. `pin`
 * copies what the recent buffers hold for a window into a `Store`, and later steps and marks go
 * straight into each store they fall in. `finish` pins a fallback window and stops recording;
 * `plot` merges the stores into two stacked series with de-duplicated marks.
 */
#include "board_plot.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "vboard/core/spi_monitor.h"

namespace current_plot {

namespace {

using vboard::energy::BoardPower;
using Step = vboard::energy::ChargeMeter::Step;

// Picoseconds per millisecond and per microsecond: 1 ms is 10^9 ps.
constexpr Picoseconds kMs = 1'000'000'000;
constexpr Picoseconds kUs = 1'000'000;
// The plot's parts, bottom first, and the meter's parts they show.
constexpr std::size_t kParts = 2;
// Plot part 0 (bottom) draws the meter's MCU part, part 1 the radio.
constexpr std::size_t kSource[kParts] = {BoardPower::kMcu, BoardPower::kRadio};

std::string seconds(Picoseconds t) {
  char buffer[32];
  // Four decimals of seconds: 1'500'000'000'000 ps prints as "1.5000 s".
  std::snprintf(buffer, sizeof buffer, "%.4f s", static_cast<double>(t) * 1e-12);
  return buffer;
}

long double amps(vboard::energy::Picoamps i) { return static_cast<long double>(i) * 1e-12L; }

// Closed on both ends, so an instantaneous SPI mark lying exactly on a window edge still counts.
bool overlaps(const Mark& m, const Window& w) { return m.end >= w.from && m.start <= w.to; }

// The console line's outcome, which says more at the plot's scale than the
// frame's hex; other lines as they are.
std::string consoleLabel(std::string line) {
  // For a frame line, only the trailing outcome word is kept: a line ending " MAX RETRANSMIT"
  // becomes "MAX RETRANSMIT". A frame line with no known outcome is returned whole.
  if (!line.starts_with("Message a transmettre:>")) return line;
  for (const char* outcome : {"OK", "MAX RETRANSMIT", "TIMEOUT"}) {
    if (line.ends_with(std::string(" ") + outcome)) return outcome;
  }
  return line;
}

// Needs `settledAt` set, so it is called only from the ledger's settled callback. The left margin
// is 500 us, clamped at 0. The right margin is at least 500 us or an eighth of the busy time: 8 ms
// busy gives 1 ms, 2 ms busy gives 500 us.
Window closeUp(const vboard::energy::FrameRecord& f, const std::string& what) {
  // From just before the radio is powered up to after it is powered down
  // again, when the console line's last character is on its way; with room
  // on the right for the line's outcome beside it.
  const Picoseconds busy = *f.settledAt - f.start;
  return Window{what + " (frame " + std::to_string(f.index) + ", " +
                    vboard::energy::outcomeName(f.outcome) + ", " + std::to_string(f.attempts) +
                    (f.attempts == 1 ? " packet" : " packets") + "), close up",
                f.start > 500 * kUs ? f.start - 500 * kUs : 0,
                *f.settledAt + std::max(500 * kUs, busy / 8)};
}

}  // namespace

PlotRecorder::PlotRecorder(vboard::energy::BoardPower& power, vboard::Trace& trace,
                           Picoseconds horizon)
    : power_(power), horizon_(horizon), recentBase_(BoardPower::kParts, 0) {
  // Seeding the base from the meter's present currents lets `recentValue` answer for times before
  // the first step.
  const Picoseconds now = power.meter().start();
  for (std::size_t p = 0; p < BoardPower::kParts; ++p) {
    recentBase_[p] = amps(power.meter().current(p));
  }
  end_ = now;
  steps_ = power.meter().onStep([this](const Step& s) { step(s); });
  trace_ = trace.subscribe([this](const vboard::TraceEvent& e) {
    if (finished_) return;
    // With no `own_` set, every event is this board's.
    const bool own = !own_ || own_();
    if (std::holds_alternative<vboard::SpiTransaction>(e.data)) {
      if (!own) return;
      // Only SPI transactions from the SPI monitor are marked, as instants with start equal to
      // end.
      if (e.source == vboard::SpiMonitor::kTraceSource) mark(Mark{Mark::Kind::Spi, e.t, e.t, {}});
    } else if (const auto* p = std::get_if<vboard::AirPacket>(&e.data)) {
      mark(Mark{p->ack ? Mark::Kind::Ack : Mark::Kind::Packet, p->start, p->end, {}, p->lost});
    } else if (const auto* c = std::get_if<vboard::ConsoleChar>(&e.data)) {
      if (!own) return;
      // Characters accumulate until a newline; the mark spans from the line's first character to
      // its newline, with trailing CR and LF removed.
      if (line_.empty()) lineStart_ = e.t;
      line_ += c->c;
      if (c->c != '\n') return;
      std::string text = line_;
      line_.clear();
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      mark(Mark{Mark::Kind::Console, lineStart_, e.t, consoleLabel(std::move(text))});
    }
  });
}

// Starts from the base and lets each step of this part at or before `t` replace it; the early
// break relies on the recent steps being kept in time order.
long double PlotRecorder::recentValue(std::size_t part, Picoseconds t) const {
  long double v = recentBase_[part];
  for (const auto& s : recentSteps_) {
    if (s.t > t) break;
    if (s.part == part) v = amps(s.current);
  }
  return v;
}

void PlotRecorder::step(const Step& s) {
  if (finished_) return;
  end_ = std::max(end_, s.t);
  for (auto& store : stores_) {
    // A step at or before a window's start changes the value the window opens with; a step
    // strictly inside is kept; one at or past its end is dropped.
    if (s.t <= store.window.from) {
      store.base[s.part] = amps(s.current);
    } else if (s.t < store.window.to) {
      store.steps.push_back(s);
    }
  }
  recentSteps_.push_back(s);
  prune(s.t);
}

void PlotRecorder::mark(Mark m) {
  // Marks advance `end_` by their start, since a packet's end may lie ahead of the others' clocks.
  end_ = std::max(end_, m.start);
  for (auto& store : stores_) {
    if (overlaps(m, store.window)) store.marks.push_back(m);
  }
  recentMarks_.push_back(std::move(m));
  prune(end_);
}

void PlotRecorder::prune(Picoseconds now) {
  // Until a full horizon has passed, nothing is old enough to drop.
  if (now < horizon_) return;
  const Picoseconds cutoff = now - horizon_;
  while (!recentSteps_.empty() && recentSteps_.front().t < cutoff) {
    // A dropped step becomes the base, so values at or after the cutoff are unchanged.
    recentBase_[recentSteps_.front().part] = amps(recentSteps_.front().current);
    recentSteps_.pop_front();
  }
  while (!recentMarks_.empty() && recentMarks_.front().end < cutoff) recentMarks_.pop_front();
}

void PlotRecorder::pin(Window window) {
  Store store;
  store.window = std::move(window);
  const Window& w = store.window;
  // A window reaching back past what is still kept gets only the steps the buffer holds.
  for (std::size_t p = 0; p < BoardPower::kParts; ++p) store.base.push_back(recentValue(p, w.from));
  for (const auto& s : recentSteps_) {
    if (s.t > w.from && s.t < w.to) store.steps.push_back(s);
  }
  for (const auto& m : recentMarks_) {
    if (overlaps(m, w)) store.marks.push_back(m);
  }
  stores_.push_back(std::move(store));
}

void PlotRecorder::pinDefaultWindows(vboard::energy::FrameLedger& ledger) {
  using vboard::energy::Outcome;
  frameStarts_ = ledger.onStart([this](const vboard::energy::FrameRecord& frame) {
    if (frame.index != 0) return;
    // A 500 ms window centred on the first frame's start, clamped at 0: a start at 100 ms gives 0
    // to 500 ms.
    const Picoseconds from = frame.start > 250 * kMs ? frame.start - 250 * kMs : 0;
    pin(Window{"the first frame and the 500 ms around it", from, from + 500 * kMs});
  });
  frameSettles_ = ledger.onSettled([this](const vboard::energy::FrameRecord& frame) {
    // Close-ups of frames the chip answered, a few milliseconds each: the
    // first frame, then the first of each other answer. A TIMEOUT frame
    // polls for seconds; the 500 ms window shows how it starts.
    if (frame.outcome != Outcome::Ok && frame.outcome != Outcome::MaxRetransmit) return;
    // Slot 0 for OK, slot 1 for MAX RETRANSMIT. Frame 0 always gets its close-up and fills its
    // slot, so a later frame with the same outcome is skipped.
    bool& shown = closeUpShown_[frame.outcome == Outcome::Ok ? 0 : 1];
    if (shown && frame.index != 0) return;
    const Window w = closeUp(
        frame,
        frame.index == 0
            ? std::string("the first frame")
            : "the first " + std::string(vboard::energy::outcomeName(frame.outcome)) + " frame");
    // Leaves `shown` unset, so a later frame with this outcome can still get the close-up.
    if (w.from + horizon_ < end_) return;  // no longer kept: the radio wedged a long time
    shown = true;
    pin(w);
  });
}

void PlotRecorder::finish(Picoseconds end) {
  end_ = std::max(end_, end);
  if (stores_.empty()) {
    // With a 2 s horizon, a run ending at 5 s gives 3 s to 5 s; one ending at 1.5 s starts at 0
    // and is titled the whole run.
    const Picoseconds from = end_ > horizon_ ? end_ - horizon_ : 0;
    pin(Window{from == 0 ? "the whole run" : "the last " + seconds(horizon_) + " of the run", from,
               end_});
  }
  // From here `step` and the trace handler ignore everything, so the stores stay as they are for
  // `plot`.
  finished_ = true;
}

Plot PlotRecorder::plot() const {
  const auto& table = power_.table();
  const auto& run = table.figure("mcu.run");
  const bool mcuEstimate =
      run.confidence == vboard::energy::Confidence::Estimate && !run.overridden;
  Plot plot;
  plot.title = "Supply current of the board, stacked: MCU and nRF24L01+";
  plot.parts.push_back(Part{"MCU", "#8c8fb0", {}, mcuEstimate});
  plot.parts.push_back(Part{"radio", "#d62728", {}, false});
  for (const auto& store : stores_) {
    Window w = store.window;
    w.to = std::min(w.to, end_);
    // A window that begins at or after the run's end is left out entirely.
    if (w.to <= w.from) continue;
    if (w.title.find(" to ") == std::string::npos) {
      w.title += ": " + seconds(w.from) + " to " + seconds(w.to);
    }
    plot.windows.push_back(w);
    for (std::size_t k = 0; k < kParts; ++k) {
      auto& steps = plot.parts[k].steps;
      // Each window's series starts with its base value at `from`, so the stacked curve begins at
      // the right height.
      steps.emplace_back(w.from, store.base[kSource[k]]);
      for (const auto& s : store.steps) {
        if (s.part == kSource[k]) steps.emplace_back(s.t, amps(s.current));
      }
    }
    plot.marks.insert(plot.marks.end(), store.marks.begin(), store.marks.end());
  }
  // Windows may overlap: one series per part in time order, one of each mark.
  for (auto& part : plot.parts) {
    // Overlapping windows add points out of order; a stable sort by time merges them and keeps
    // each window's order among equal times.
    std::stable_sort(part.steps.begin(), part.steps.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  auto key = [](const Mark& m) { return std::tie(m.start, m.end, m.kind); };
  std::stable_sort(plot.marks.begin(), plot.marks.end(),
                   [&](const Mark& a, const Mark& b) { return key(a) < key(b); });
  // The key leaves out the label, so marks equal in start, end and kind collapse to the first.
  plot.marks.erase(std::unique(plot.marks.begin(), plot.marks.end(),
                               [&](const Mark& a, const Mark& b) { return key(a) == key(b); }),
                   plot.marks.end());
  plot.notes = {
      "Radio: nRF24L01+ product specification, Table 4, by the chip model's power mode, output "
      "power and data rate.",
      std::string("MCU: ") + vboard::energy::formatCurrent(run.value.picoamps) +
          (run.value.perMHz ? "/MHz of HCLK" : "") +
          (mcuEstimate ? " (an estimate from the STM32L476 data sheet's headline)" : " (given)") +
          ", in Run mode throughout: the firmware's idle loop spins.",
      "Marks: SPI transactions; packets on air (blue from the transmitter, green ACKs, outlined "
      "when lost); console lines (orange, with the frame's outcome).",
  };
  return plot;
}

}  // namespace current_plot
