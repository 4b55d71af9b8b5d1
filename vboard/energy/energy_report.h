// The energy figures of a run, and their text for the run's summary: average
// current per part and in total, charge per frame by outcome, the cost of a
// retransmission, battery life per cell with a warning where the cell cannot
// give the average continuously, and, when asked, the estimate for an MCU
// that sleeps in its idle loop. Figures resting on an estimate are marked.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "vboard/energy/board_power.h"
#include "vboard/energy/frame_ledger.h"

namespace vboard::energy {

struct OutcomeFigures {
  unsigned frames = 0;                // complete frames with this outcome
  std::vector<long double> coulombs;  // mean charge per frame, per part of the meter
  long double seconds = 0;            // mean span
};

// Empty where the run drew nothing to divide the capacity by.
struct CellLife {
  Cell cell;
  std::optional<long double> hours;
  std::optional<long double> hoursIfSleeping;
  bool overLimit = false;  // the average is above what the cell gives continuously
};

// Averages and battery lives rest on the run's span: with none (a run that
// ended where it began) they are zero and empty, and the text says so.
struct EnergyFigures {
  Picoseconds span = 0;
  std::vector<long double> averageAmps;  // per part
  long double totalAmps = 0;             // radio + MCU as it runs
  long double totalAmpsIfSleeping = 0;   // radio + MCU sleeping when idle
  long double totalCoulombs = 0;
  long double joules = 0;  // at the supply voltage
  std::array<OutcomeFigures, kOutcomes> outcomes;
  unsigned incompleteFrames = 0;
  unsigned retransmissions = 0;
  std::vector<long double> retransmissionCoulombs;  // mean per part
  std::vector<CellLife> cells;
};

struct ReportSettings {
  long double supplyVolts = 3.0L;
  std::vector<Cell> cells = defaultCells();
  bool whatIfSleeps = false;
};

// Over the span from the meter's start to `end` (the ledger finished at `end`).
EnergyFigures computeFigures(const BoardPower& power, const FrameLedger& ledger, Picoseconds end,
                             const ReportSettings& settings);

// Every current and cell with its value, confidence and source (--list-currents).
std::string renderTable(const CurrentTable& table, const std::vector<Cell>& cells);

// Lines for the run's summary, each indented by two spaces and ending in '\n'.
std::string renderFigures(const EnergyFigures& figures, const CurrentTable& table,
                          const ReportSettings& settings);

}  // namespace vboard::energy
