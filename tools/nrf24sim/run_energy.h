// The energy side of a run: the board's power model, the frames' charge, the
// plot when asked; what they give to the event log, the logic trace, the
// summary and the SVG file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "board_plot.h"
#include "options.h"
#include "vboard/board/board.h"
#include "vboard/core/subscription.h"
#include "vboard/energy/energy_report.h"

namespace nrf24sim {

class RunEnergy {
 public:
  // Attach before the firmware runs. With a plot, its windows are the
  // options' or, without any, the default ones; `marks` is the trace whose
  // events the plot marks (the board's, or the world's with its receivers).
  RunEnergy(vboard::Board& board, const Options& options, bool plot);
  RunEnergy(vboard::Board& board, const Options& options, bool plot, vboard::Trace& marks);

  // Energy events for the log (the fields after "type"), stamped with the
  // time they become known.
  void onEvent(std::function<void(vboard::Picoseconds, const std::string&)> listener);
  // The currents for the logic trace, in mA: radio, MCU, total (realCurrentNames()).
  static std::vector<std::string> realCurrentNames();
  void onCurrents(std::function<void(std::size_t, double, vboard::Picoseconds)> listener);

  // The plot's trace is shared with other boards: see PlotRecorder::markOwnOnly.
  void plotOwnMarksOnly(std::function<bool()> own) {
    if (plot_) plot_->markOwnOnly(std::move(own));
  }

  // The run ended at `end`: the last frame and the run's figures go to the log.
  void finish(vboard::Picoseconds end);

  std::string summary() const;  // lines for the run's summary
  // The run's figures, once finished.
  const vboard::energy::EnergyFigures& figures() const { return figures_; }
  std::string svg() const;  // the plot, once finished

 private:
  std::string frameFields(const vboard::energy::FrameRecord& frame) const;
  std::string runFields() const;

  const Options& options_;
  vboard::energy::ReportSettings settings_;
  vboard::energy::BoardPower power_;
  vboard::energy::FrameLedger ledger_;
  vboard::Subscription frames_, steps_;
  std::unique_ptr<current_plot::PlotRecorder> plot_;
  std::function<void(vboard::Picoseconds, const std::string&)> events_;
  std::function<void(std::size_t, double, vboard::Picoseconds)> currents_;
  vboard::energy::EnergyFigures figures_;
  vboard::Picoseconds end_ = 0;
};

}  // namespace nrf24sim
