#include "vboard/energy/board_power.h"

namespace vboard::energy {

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

BoardPower::BoardPower(Board& board, CurrentTable table)
    : board_(board), table_(std::move(table)), meter_(kParts, board.clock().now()) {
  const Picoseconds now = board.clock().now();
  std::weak_ptr<bool> alive = alive_;
  if (auto* chip = board.chip()) {
    meter_.set(kRadio, table_.radio(chip->activity()), now);
    chip->onActivity([this, alive](const radio::Nrf24l01::Activity& activity, Picoseconds t) {
      if (auto a = alive.lock(); a && *a) meter_.set(kRadio, table_.radio(activity), t);
    });
  }
  idle_ = board.mcu().threadIdle();
  updateMcu(now);
  board.mcu().rcc().onClockChange([this, alive](Picoseconds t) {
    if (auto a = alive.lock(); a && *a) updateMcu(t);
  });
  board.mcu().onThreadIdle([this, alive](bool idle, Picoseconds t) {
    if (auto a = alive.lock(); !a || !*a) return;
    idle_ = idle;
    updateMcu(t);
  });
}

BoardPower::~BoardPower() { *alive_ = false; }

void BoardPower::updateMcu(Picoseconds t) {
  const std::uint64_t hz = board_.mcu().rcc().hclkHz();
  const Picoamps run = table_.mcu(false, hz);
  meter_.set(kMcu, run, t);
  meter_.set(kMcuIfSleeping, idle_ ? table_.mcu(true, hz) : run, t);
}

}  // namespace vboard::energy
