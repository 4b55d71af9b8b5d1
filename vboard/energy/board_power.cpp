/*
 * Turns the board's state into per-part supply currents in a ChargeMeter. The radio's current
 * follows each activity change the chip reports. The MCU's two parts are recomputed whenever the
 * clock, the idle state or the supply changes, so each part holds one constant current between
 * those events.
 */
#include "vboard/energy/board_power.h"

namespace vboard::energy {

// Any index outside the three parts, kParts included, names as "?".
const char* BoardPower::partName(std::size_t part) {
  switch (part) {
    case kRadio:
      return "radio";
    case kMcu:
      return "MCU";
    case kMcuIfSleeping:
      return "MCU if it slept when idle";
    default:
      return "?";
  }
}

// Sets every part at the current time before subscribing, so each part's charge counts from
// construction. Without a chip the radio part stays at zero.
BoardPower::BoardPower(Board& board, CurrentTable table)
    : board_(board), table_(std::move(table)), meter_(kParts, board.clock().now()) {
  const Picoseconds now = board.clock().now();
  if (auto* chip = board.chip()) {
    meter_.set(kRadio, table_.radio(chip->activity()), now);
    radio_ = chip->onActivity([this](const radio::Nrf24l01::Activity& activity, Picoseconds t) {
      meter_.set(kRadio, table_.radio(activity), t);
    });
  }
  // Read before the first updateMcu so the sleeping estimate starts from the core's actual state.
  idle_ = board.mcu().threadIdle();
  updateMcu(now);
  clockChange_ = board.mcu().rcc().onClockChange([this](Picoseconds t) { updateMcu(t); });
  threadIdle_ = board.mcu().onThreadIdle([this](bool idle, Picoseconds t) {
    idle_ = idle;
    updateMcu(t);
  });
  supply_ = board.mcu().onSupply([this](bool, Picoseconds t) { updateMcu(t); });
}

void BoardPower::updateMcu(Picoseconds t) {
  const std::uint64_t hz = board_.mcu().rcc().hclkHz();
  // Without its supply the MCU draws nothing, whatever its registers say.
  const Picoamps run = board_.mcu().powered() ? table_.mcu(false, hz) : Picoamps{0};
  meter_.set(kMcu, run, t);
  // While the core is idle this part takes the Sleep figure at the same HCLK; otherwise it equals
  // the Run part.
  meter_.set(kMcuIfSleeping, idle_ ? table_.mcu(true, hz) : run, t);
}

}  // namespace vboard::energy
