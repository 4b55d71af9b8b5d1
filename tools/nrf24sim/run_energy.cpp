/*
 * Measures the energy a board uses during a run and reports it. The board's power model feeds a
 * charge meter and a ledger that groups the charge into radio frames; an optional recorder keeps
 * the current waveform for an SVG plot. Frame records and meter steps are passed on as they happen
 * to the listeners set with onEvent and onCurrents. finish() closes the ledger and plot and
 * computes the run figures. summary() and svg() then render those figures.
 */
#include "run_energy.h"

#include <cstdio>
#include <optional>

#include "event_log.h"
#include "numbers.h"

namespace nrf24sim {

namespace {

using vboard::energy::BoardPower;
using vboard::energy::Charge;

// Fixed-point formatting with the given number of decimals, usable as a JSON number.
std::string number(long double v, int decimals) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*Lf", decimals, v);
  return buffer;
}

std::string microcoulombs(Charge q) { return number(vboard::energy::toMicrocoulombs(q), 6); }

// JSON null for a figure that rests on nothing (an average over no time).
std::string numberOrNull(const std::optional<long double>& v, int decimals) {
  return v ? number(*v, decimals) : "null";
}

// {"radio":..,"mcu":..,"total":..} from charges per part of the meter.
std::string chargeObject(const std::vector<Charge>& q, bool withSleeping) {
  // The charge vector is indexed by the BoardPower part constants. The "if sleeping" totals use
  // the radio's charge plus kMcuIfSleeping in place of the MCU's charge.
  std::string out = "{\"radio\":" + microcoulombs(q[BoardPower::kRadio]) +
                    ",\"mcu\":" + microcoulombs(q[BoardPower::kMcu]) +
                    ",\"total\":" + microcoulombs(q[BoardPower::kRadio] + q[BoardPower::kMcu]);
  if (withSleeping) {
    out += ",\"mcu_if_sleeping\":" + microcoulombs(q[BoardPower::kMcuIfSleeping]) +
           ",\"total_if_sleeping\":" +
           microcoulombs(q[BoardPower::kRadio] + q[BoardPower::kMcuIfSleeping]);
  }
  return out + "}";
}

}  // namespace

RunEnergy::RunEnergy(vboard::Board& board, const Options& options, bool plot)
    : RunEnergy(board, options, plot, board.trace()) {}

// The ledger reads board.trace(), while the plot takes its marks from `marks`, which may be a
// different trace.
RunEnergy::RunEnergy(vboard::Board& board, const Options& options, bool plot, vboard::Trace& marks)
    : options_(options),
      power_(board, options.currents),
      ledger_(board.trace(), power_.meter(), board.name()) {
  settings_.supplyVolts = options.supplyVolts;
  // With no cells given, the figure settings keep their own default cells.
  if (!options.cells.empty()) settings_.cells = options.cells;
  settings_.whatIfSleeps = options.whatIfSleeps;
  // The subscription handles are kept as members because the callbacks capture this. Frames closed
  // before onEvent is called produce no event.
  frames_ = ledger_.onFrame([this](const vboard::energy::FrameRecord& frame) {
    if (events_) events_(frame.closedAt, frameFields(frame));
  });
  // Series 0 is the radio, 1 the MCU and 2 their sum, which is re-read from the meter after every
  // step. The what-if sleeping part is not a real current and is skipped. Picoamps times 1e-9
  // gives milliamps: 5e9 pA is 5 mA.
  steps_ = power_.meter().onStep([this](const vboard::energy::ChargeMeter::Step& step) {
    if (!currents_ || step.part == BoardPower::kMcuIfSleeping) return;
    const auto& m = power_.meter();
    const auto mA = [](vboard::energy::Picoamps i) { return static_cast<double>(i) * 1e-9; };
    currents_(step.part == BoardPower::kRadio ? 0 : 1, mA(step.current), step.t);
    currents_(2, mA(m.current(BoardPower::kRadio) + m.current(BoardPower::kMcu)), step.t);
  });
  if (plot) {
    plot_ = std::make_unique<current_plot::PlotRecorder>(power_, marks);
    // Without windows given on the command line, the recorder picks default windows from the
    // ledger's frames.
    if (options.plotWindows.empty()) {
      plot_->pinDefaultWindows(ledger_);
    } else {
      for (const auto& [from, to] : options.plotWindows) {
        plot_->pin(current_plot::Window{"the window asked for", from, to});
      }
    }
  }
}

void RunEnergy::onEvent(std::function<void(vboard::Picoseconds, const std::string&)> listener) {
  events_ = std::move(listener);
}

// The order matches the series indices passed to the currents listener.
std::vector<std::string> RunEnergy::realCurrentNames() {
  return {"I_radio_mA", "I_mcu_mA", "I_total_mA"};
}

// Each series starts at the meter's start time with the current values at that time; steps made
// before this call are not replayed.
void RunEnergy::onCurrents(std::function<void(std::size_t, double, vboard::Picoseconds)> listener) {
  currents_ = std::move(listener);
  // The values from the start: the steps so far are behind us.
  const auto& m = power_.meter();
  const auto mA = [](vboard::energy::Picoamps i) { return static_cast<double>(i) * 1e-9; };
  const vboard::Picoseconds t = m.start();
  currents_(0, mA(m.current(BoardPower::kRadio)), t);
  currents_(1, mA(m.current(BoardPower::kMcu)), t);
  currents_(2, mA(m.current(BoardPower::kRadio) + m.current(BoardPower::kMcu)), t);
}

// The ledger and the plot are closed before the figures are computed from them; the run event
// comes last.
void RunEnergy::finish(vboard::Picoseconds end) {
  end_ = end;
  ledger_.finish(end);
  if (plot_) plot_->finish(end);
  figures_ = computeFigures(power_, ledger_, end, settings_);
  if (events_) events_(end, runFields());
}

// The leading comma lets the text be appended to an event's other fields. A frame of 30 µC over 10
// ms averages 3 mA; a frame with zero span gives null.
std::string RunEnergy::frameFields(const vboard::energy::FrameRecord& frame) const {
  const auto& q = frame.charge;
  const long double span = vboard::toSeconds(frame.end - frame.start);
  const long double total = vboard::energy::toCoulombs(q[BoardPower::kRadio] + q[BoardPower::kMcu]);
  return ",\"scope\":\"frame\",\"frame\":" + std::to_string(frame.index) +
         ",\"outcome\":" + jsonString(vboard::energy::outcomeName(frame.outcome)) +
         ",\"start\":" + secondsText(frame.start) + ",\"end\":" + secondsText(frame.end) +
         ",\"complete\":" + (frame.complete ? "true" : "false") +
         ",\"packets\":" + std::to_string(frame.attempts) +
         ",\"charge_uC\":" + chargeObject(q, options_.whatIfSleeps) + ",\"average_mA\":" +
         numberOrNull(span > 0 ? std::optional(total / span * 1e3L) : std::nullopt, 6);
}

std::string RunEnergy::runFields() const {
  const auto& f = figures_;
  std::string out = ",\"scope\":\"run\",\"span\":" + secondsText(f.span) +
                    ",\"supply_V\":" + number(settings_.supplyVolts, 3);
  if (f.span > 0) {
    out += ",\"average_mA\":{\"radio\":" + number(f.averageAmps[BoardPower::kRadio] * 1e3L, 6) +
           ",\"mcu\":" + number(f.averageAmps[BoardPower::kMcu] * 1e3L, 6) +
           ",\"total\":" + number(f.totalAmps * 1e3L, 6) + "}";
  } else {
    out += ",\"average_mA\":null";
  }
  out += ",\"charge_uC\":" + number(f.totalCoulombs * 1e6L, 6) +
         ",\"energy_mJ\":" + number(f.joules * 1e3L, 6);
  out += ",\"per_frame_uC\":{";
  bool first = true;
  // Outcomes with no frames are left out of the object.
  for (std::size_t i = 0; i < vboard::energy::kOutcomes; ++i) {
    const auto& o = f.outcomes[i];
    if (o.frames == 0) continue;
    out += std::string(first ? "" : ",") +
           jsonString(vboard::energy::outcomeName(static_cast<vboard::energy::Outcome>(i))) +
           ":{\"frames\":" + std::to_string(o.frames) +
           ",\"radio\":" + number(o.coulombs[BoardPower::kRadio] * 1e6L, 6) +
           ",\"mcu\":" + number(o.coulombs[BoardPower::kMcu] * 1e6L, 6) + ",\"total\":" +
           number((o.coulombs[BoardPower::kRadio] + o.coulombs[BoardPower::kMcu]) * 1e6L, 6) + "}";
    first = false;
  }
  out += "},\"incomplete_frames\":" + std::to_string(f.incompleteFrames);
  out += ",\"retransmissions\":" + std::to_string(f.retransmissions);
  if (f.retransmissions > 0) {
    out += ",\"retransmission_uC\":{\"radio\":" +
           number(f.retransmissionCoulombs[BoardPower::kRadio] * 1e6L, 6) + ",\"total\":" +
           number((f.retransmissionCoulombs[BoardPower::kRadio] +
                   f.retransmissionCoulombs[BoardPower::kMcu]) *
                      1e6L,
                  6) +
           "}";
  }
  // A cell without a figure gets null. Cells flagged overLimit are also listed in
  // above_continuous_rating.
  out += ",\"battery_h\":{";
  std::string over;
  for (std::size_t i = 0; i < f.cells.size(); ++i) {
    out += std::string(i ? "," : "") + jsonString(f.cells[i].cell.name) + ":" +
           numberOrNull(f.cells[i].hours, 3);
    if (f.cells[i].overLimit) over += (over.empty() ? "" : ",") + jsonString(f.cells[i].cell.name);
  }
  out += "},\"above_continuous_rating\":[" + over + "]";
  std::string estimates;
  for (const auto* e : power_.table().estimates()) {
    // The mcu.sleep estimate only affects the what-if figures, so it is listed only when those are
    // asked for.
    if (e->key == "mcu.sleep" && !settings_.whatIfSleeps) continue;
    estimates += (estimates.empty() ? "" : ",") + jsonString(e->key);
  }
  out += ",\"estimates\":[" + estimates + "]";
  if (settings_.whatIfSleeps) {
    out +=
        ",\"what_if_mcu_sleeps\":{\"average_mA\":" +
        numberOrNull(f.span > 0 ? std::optional(f.totalAmpsIfSleeping * 1e3L) : std::nullopt, 6) +
        ",\"battery_h\":{";
    for (std::size_t i = 0; i < f.cells.size(); ++i) {
      out += std::string(i ? "," : "") + jsonString(f.cells[i].cell.name) + ":" +
             numberOrNull(f.cells[i].hoursIfSleeping, 3);
    }
    out += "}}";
  }
  return out;
}

std::string RunEnergy::summary() const {
  return renderFigures(figures_, power_.table(), settings_);
}

// An empty string when the run was built without a plot.
std::string RunEnergy::svg() const { return plot_ ? renderSvg(plot_->plot()) : std::string(); }

}  // namespace nrf24sim
