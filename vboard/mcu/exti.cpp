#include "vboard/mcu/exti.h"

namespace vboard::mcu {

namespace {
constexpr std::uint32_t kGpioMask = 0xFFFFu;
}

Exti::Exti(VirtualClock& clock, ExceptionController& exceptions,
           std::function<bool(unsigned)> input)
    : clock_(clock), exceptions_(exceptions), input_(std::move(input)) {
  regs_[IMR1 / 4] = 0xFF820000;  // the direct lines are unmasked at reset
  regs_[0x20 / 4] = 0xFFFFFF87;
  for (unsigned line = 0; line < kGpioLines; ++line) level_[line] = input_(line);
}

int Exti::irqOf(unsigned line) {
  if (line <= 4) return 6 + static_cast<int>(line);
  if (line <= 9) return 23;
  return 40;
}

void Exti::inputChanged(unsigned line, Picoseconds) {
  if (line >= kGpioLines) return;
  sample(line);
}

void Exti::sample(unsigned line) {
  const bool level = input_(line);
  if (level == level_[line]) return;
  level_[line] = level;
  const std::uint32_t bit = 1u << line;
  const std::uint32_t trigger = regs_[(level ? RTSR1 : FTSR1) / 4];
  if (!(trigger & bit)) return;
  regs_[PR1 / 4] |= bit;
  updateLines();
}

void Exti::writeWord(const LaneWrite& w) {
  switch (w.reg) {
    case PR1:
      // Write 1 to clear; clearing a pending bit also clears its software trigger.
      regs_[PR1 / 4] &= ~w.value;
      regs_[SWIER1 / 4] &= ~w.value;
      break;
    case SWIER1: {
      const std::uint32_t rising = w.value & ~regs_[SWIER1 / 4];
      regs_[SWIER1 / 4] |= w.value;
      regs_[PR1 / 4] |= rising & kGpioMask;
      break;
    }
    case 0x34:  // PR2: no lines 32-63 pend in this model
      break;
    default:
      if (w.reg < 0x38) regs_[w.reg / 4] = w.merge(regs_[w.reg / 4]);
      break;
  }
  updateLines();
}

void Exti::updateLines() {
  const std::uint32_t active = regs_[PR1 / 4] & regs_[IMR1 / 4] & kGpioMask;
  for (unsigned line = 0; line <= 4; ++line) {
    exceptions_.setLine(ExceptionController::kFirstInterrupt + irqOf(line), active & (1u << line));
  }
  exceptions_.setLine(ExceptionController::kFirstInterrupt + 23, active & 0x03E0u);
  exceptions_.setLine(ExceptionController::kFirstInterrupt + 40, active & 0xFC00u);
}

}  // namespace vboard::mcu
