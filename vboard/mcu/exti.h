// Extended interrupt controller, lines 0-15 (the GPIO lines): edge detection
// with the selected polarities, the pending register (write 1 to clear), the
// software trigger, and the interrupt lines to the NVIC (EXTI0-4,
// EXTI9_5, EXTI15_10) asserted while a pending line is unmasked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "vboard/core/clock.h"
#include "vboard/mcu/exceptions.h"
#include "vboard/mcu/registers.h"

namespace vboard::mcu {

class Exti : public RegisterDevice {
 public:
  static constexpr std::uint32_t IMR1 = 0x00, EMR1 = 0x04, RTSR1 = 0x08, FTSR1 = 0x0C,
                                 SWIER1 = 0x10, PR1 = 0x14;
  static constexpr unsigned kGpioLines = 16;

  // `input(line)` gives the level at the line's multiplexer output.
  Exti(ExceptionController& exceptions, std::function<bool(unsigned)> input);

  // The input of `line` may have changed (its net, the pin's mode or the
  // multiplexer); an edge of the selected polarity sets the pending bit.
  void inputChanged(unsigned line, Picoseconds t);
  // The same when the caller knows the line's new input level.
  void lineLevel(unsigned line, bool level);
  static int irqOf(unsigned line);
  // Whether `line` sets its pending bit on some edge (RTSR1 or FTSR1).
  bool detectsEdges(unsigned line) const { return ((reg(RTSR1) | reg(FTSR1)) >> line) & 1u; }
  // Registers to their reset values; the lines' levels taken afresh.
  void reset() override;

 private:
  void sample(unsigned line) { lineLevel(line, input_(line)); }
  void updateLines();

  ExceptionController& exceptions_;
  std::function<bool(unsigned)> input_;
  std::array<bool, kGpioLines> level_{};
};

}  // namespace vboard::mcu
