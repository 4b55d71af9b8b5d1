// An STM32L4 USART transmitter: TDR feeds a shift register that sends start,
// data (LSB first unless MSBFIRST), optional parity and stop bits at the
// baud rate given by the kernel clock and BRR. TXE rises as soon as the shift
// register takes a byte; TC when the shift register and TDR are both empty.
// Setting TE first sends one idle frame. The TX signal reaches its net only
// through a pin in the right alternate function. The receiver is not modelled.
//
// With whole characters on, the bits of a character whose TX line no one
// watches are one event, at its stop bit (the line is drawn at the bit it
// has reached whenever a bus access or the host could see it), with the
// same timing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/bus.h"
#include "vboard/core/clock.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/gpio.h"
#include "vboard/mcu/registers.h"

namespace vboard::mcu {

class Usart : public RegisterDevice {
 public:
  static constexpr std::uint32_t CR1 = 0x00, CR2 = 0x04, CR3 = 0x08, BRR = 0x0C, GTPR = 0x10,
                                 RTOR = 0x14, RQR = 0x18, ISR = 0x1C, ICR = 0x20, RDR = 0x24,
                                 TDR = 0x28;
  static constexpr std::uint32_t kTxe = 1u << 7, kTc = 1u << 6;

  Usart(std::string name, VirtualClock& clock, Trace& trace,
        std::function<std::uint64_t()> kernelHz, Gpio& gpio, unsigned txPin, unsigned af);

  std::uint32_t isr() const;
  // Length of one bit at the current kernel clock and BRR (0 without a clock).
  Picoseconds bitTime() const;
  // Bits per character: start, data (with parity), stop; in half bits.
  unsigned frameHalfBits() const;

  // Registers to their reset values; a character on the line is cut.
  void reset() override;
  void settle() override { settleCharacter(); }

  // Whole characters while no one watches the TX line, settled through
  // `bus` (where this USART is mapped); nullptr: every bit is an event.
  void setWholeCharacters(Bus* bus);

 private:
  bool uartOn() const { return (reg(CR1) & 1u) && (reg(CR1) & (1u << 3)); }  // UE and TE
  unsigned dataBits() const;           // including the parity bit
  std::uint64_t halfBitUnits() const;  // half a bit in cycles of 4 x fck
  Picoseconds at(unsigned halfBits) const;
  void wroteCr1(std::uint32_t old);
  void lockedWhileEnabled(const RegisterWrite& w, const char* what);
  void wroteTdr(const RegisterWrite& w);
  void stop();
  void startIdleFrame();
  void startNext();
  void bitEvent();
  void endOfFrame();
  void drive(std::optional<bool> level);
  void settleCharacter();

  std::string name_;
  VirtualClock& clock_;
  Trace& trace_;
  std::function<std::uint64_t()> kernelHz_;
  Gpio& gpio_;
  unsigned txPin_, af_;
  bool tdrFull_ = false;
  bool tc_ = true;
  // The frame on the line.
  bool shifting_ = false;
  std::vector<bool> levels_;  // one per bit, the stop bits last
  unsigned bit_ = 0;
  Picoseconds frameStart_ = 0;
  std::uint64_t frameUnits_ = 0, frameHz_ = 0;
  unsigned frameEnd_ = 0;  // in half bits
  VirtualClock::EventId event_ = 0;
  bool warnedNoClock_ = false;
  Bus* wholeCharacterBus_ = nullptr;
  bool wholeCharacter_ = false;  // the character on the line is drawn at its end
};

}  // namespace vboard::mcu
