#include "board_plot.h"

#include <algorithm>

#include "vboard/board/spi_monitor.h"

namespace current_plot {

namespace {

constexpr Picoseconds kMs = 1'000'000'000;
constexpr Picoseconds kUs = 1'000'000;

std::string seconds(Picoseconds t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4f s", static_cast<double>(t) * 1e-12);
  return buffer;
}

Window closeUp(const vboard::energy::FrameRecord& f, const char* what, Picoseconds runEnd) {
  // From just before its console line (the radio is powered up just before
  // it) to just after the line's last character.
  const Picoseconds from = f.start > 500 * kUs ? f.start - 500 * kUs : 0;
  const Picoseconds to = std::min(f.lineEnd + 500 * kUs, runEnd);
  return Window{std::string(what) + " (frame " + std::to_string(f.index) + ", " +
                    vboard::energy::outcomeName(f.outcome) + ", " + std::to_string(f.attempts) +
                    (f.attempts == 1 ? " packet" : " packets") + "), close up",
                from, to};
}

}  // namespace

TraceMarks::TraceMarks(vboard::Trace& trace) {
  std::weak_ptr<bool> alive = alive_;
  trace.subscribe([this, alive](const vboard::TraceEvent& e) {
    if (auto a = alive.lock(); !a || !*a) return;
    if (const auto* spi = std::get_if<vboard::SpiTransaction>(&e.data)) {
      (void)spi;
      if (e.source == vboard::SpiMonitor::kTraceSource) {
        marks_.push_back(Mark{Mark::Kind::Spi, e.t, e.t, {}, false});
      }
    } else if (const auto* p = std::get_if<vboard::AirPacket>(&e.data)) {
      marks_.push_back(
          Mark{p->ack ? Mark::Kind::Ack : Mark::Kind::Packet, p->start, p->end, {}, p->lost});
    } else if (const auto* c = std::get_if<vboard::ConsoleChar>(&e.data)) {
      if (line_.empty()) lineStart_ = e.t;
      line_ += c->c;
      if (c->c == '\n') {
        std::string text = line_;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // The outcome says more at this scale than the frame's hex.
        if (const auto outcome = vboard::energy::frameOutcome(text)) {
          text = vboard::energy::outcomeName(*outcome);
        }
        marks_.push_back(Mark{Mark::Kind::Console, lineStart_, e.t, text, false});
        line_.clear();
      }
    }
  });
}

TraceMarks::~TraceMarks() { *alive_ = false; }

std::vector<Window> defaultWindows(const std::vector<vboard::energy::FrameRecord>& frames,
                                   Picoseconds runEnd) {
  if (frames.empty()) return {Window{"the whole run", 0, runEnd}};
  const auto& first = frames.front();
  std::vector<Window> out;
  const Picoseconds from = first.start > 250 * kMs ? first.start - 250 * kMs : 0;
  out.push_back(Window{"the first frame and the 500 ms around it: " + seconds(from) + " to " +
                           seconds(std::min(from + 500 * kMs, runEnd)),
                       from, std::min(from + 500 * kMs, runEnd)});
  out.push_back(closeUp(first, "the first frame", runEnd));
  const auto maxRt = std::find_if(frames.begin(), frames.end(), [](const auto& f) {
    return f.outcome == vboard::energy::Outcome::MaxRetransmit;
  });
  if (maxRt != frames.end()) out.push_back(closeUp(*maxRt, "a MAX RETRANSMIT frame", runEnd));
  return out;
}

Plot boardPlot(const vboard::energy::BoardPower& power, const TraceMarks& marks,
               std::vector<Window> windows) {
  using vboard::energy::BoardPower;
  const auto& table = power.table();
  const auto& run = table.figure("mcu.run");
  const bool mcuEstimate =
      run.confidence == vboard::energy::Confidence::Estimate && !run.overridden;
  Plot plot;
  plot.title = "Supply current of the board, stacked: MCU and nRF24L01+";
  plot.parts.push_back(Part{"MCU", "#8c8fb0", {}, mcuEstimate});
  plot.parts.push_back(Part{"radio", "#d62728", {}, false});
  const std::size_t source[] = {BoardPower::kMcu, BoardPower::kRadio};
  for (const auto& step : power.meter().steps()) {
    for (std::size_t k = 0; k < 2; ++k) {
      if (step.part == source[k]) {
        plot.parts[k].steps.emplace_back(step.t, static_cast<long double>(step.current) * 1e-12L);
      }
    }
  }
  plot.marks = marks.marks();
  plot.windows = std::move(windows);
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
