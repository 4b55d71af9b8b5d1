#include "vboard/mcu/exti.h"

namespace vboard::mcu {

namespace {
constexpr std::uint32_t kGpioMask = 0xFFFFu;
}

Exti::Exti(ExceptionController& exceptions, std::function<bool(unsigned)> input)
    : RegisterDevice(0x38), exceptions_(exceptions), input_(std::move(input)) {
  constexpr std::uint32_t kConfigurable = 0x007DFFFF;  // lines with edge detection
  const auto lines = [this](const RegisterWrite&) { updateLines(); };
  define({.offset = IMR1, .reset = 0xFF820000, .writable = 0xFFFFFFFF},
         lines);  // direct lines unmasked
  define({.offset = EMR1, .writable = 0xFFFFFFFF});
  define({.offset = RTSR1, .writable = kConfigurable});
  define({.offset = FTSR1, .writable = kConfigurable});
  // Writing 1 sets a software trigger (and pends its line); writing 0 does
  // nothing: the bit clears with its pending bit.
  define({.offset = SWIER1, .writable = kConfigurable}, [this](const RegisterWrite& w) {
    // Only bits going from 0 to 1 count: with old 0x1 and written 0x2, rising is 0x2, SWIER1
    // becomes 0x3 and PR1 bit 1 is set.
    const std::uint32_t rising = w.value & ~w.old & kConfigurable;
    set(SWIER1, w.old | rising);
    setBits(PR1, rising & kGpioMask, true);
    updateLines();
  });
  // Write 1 to clear; clearing a pending bit also clears its software trigger.
  define({.offset = PR1, .clearOnOne = kConfigurable}, [this](const RegisterWrite& w) {
    setBits(SWIER1, w.value, false);
    updateLines();
  });
  define({.offset = 0x20, .reset = 0xFFFFFF87, .writable = 0xFF});  // IMR2
  define({.offset = 0x24, .writable = 0xFF});                       // EMR2
  define({.offset = 0x28, .writable = 0x78});                       // RTSR2
  define({.offset = 0x2C, .writable = 0x78});                       // FTSR2
  define({.offset = 0x30, .writable = 0x78});                       // SWIER2: no lines 32-63 pend
  define({.offset = 0x34, .clearOnOne = 0x78});                     // PR2
  // Starting from the real levels keeps the first lineLevel call from seeing an edge that never
  // happened.
  for (unsigned line = 0; line < kGpioLines; ++line) level_[line] = input_(line);
}

void Exti::reset() {
  RegisterDevice::reset();
  for (unsigned line = 0; line < kGpioLines; ++line) level_[line] = input_(line);
  updateLines();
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

void Exti::lineLevel(unsigned line, bool level) {
  if (line >= kGpioLines || level == level_[line]) return;
  level_[line] = level;
  const std::uint32_t bit = 1u << line;
  if (!(reg(level ? RTSR1 : FTSR1) & bit)) return;
  setBits(PR1, bit, true);
  updateLines();
}

void Exti::updateLines() {
  const std::uint32_t active = reg(PR1) & reg(IMR1) & kGpioMask;
  for (unsigned line = 0; line <= 4; ++line) {
    exceptions_.setLine(ExceptionController::kFirstInterrupt + irqOf(line), active & (1u << line));
  }
  exceptions_.setLine(ExceptionController::kFirstInterrupt + 23, active & 0x03E0u);
  exceptions_.setLine(ExceptionController::kFirstInterrupt + 40, active & 0xFC00u);
}

}  // namespace vboard::mcu
