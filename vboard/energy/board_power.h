// The board's supply current as its models say it is: the nRF24L01+ by its
// power mode, output power and data rate; the STM32L476 by its HCLK, always
// in Run mode (the firmware's idle loop spins). Beside them, for an estimate
// only, the MCU as it would be if the idle loop slept (WFI): Sleep mode while
// the core has nothing to run, Run mode otherwise.
#pragma once

#include <cstddef>

#include "vboard/board/board.h"
#include "vboard/core/subscription.h"
#include "vboard/energy/charge_meter.h"
#include "vboard/energy/current_table.h"

namespace vboard::energy {

class BoardPower {
 public:
  enum Part : std::size_t { kRadio, kMcu, kMcuIfSleeping, kParts };
  static const char* partName(std::size_t part);

  // Follows the board from now on: attach before the firmware runs for a
  // whole run's figures.
  BoardPower(Board& board, CurrentTable table);
  ~BoardPower() = default;
  BoardPower(const BoardPower&) = delete;
  BoardPower& operator=(const BoardPower&) = delete;

  const CurrentTable& table() const { return table_; }
  ChargeMeter& meter() { return meter_; }
  const ChargeMeter& meter() const { return meter_; }

  // The board as it runs: the radio and the MCU in Run mode.
  Charge total(Picoseconds t) const { return meter_.charge(kRadio, t) + meter_.charge(kMcu, t); }
  // The estimate: the radio and the MCU sleeping in the idle loop.
  Charge totalIfSleeping(Picoseconds t) const {
    return meter_.charge(kRadio, t) + meter_.charge(kMcuIfSleeping, t);
  }

 private:
  void updateMcu(Picoseconds t);

  Board& board_;
  CurrentTable table_;
  ChargeMeter meter_;
  bool idle_ = false;
  Subscription radio_, clockChange_, threadIdle_, supply_;
};

}  // namespace vboard::energy
