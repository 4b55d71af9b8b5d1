// An STM32L4 USART transmitter: TDR feeds a shift register that sends start,
// data (LSB first unless MSBFIRST), optional parity and stop bits at the
// baud rate given by the kernel clock and BRR. TXE rises as soon as the shift
// register takes a byte; TC when the shift register and TDR are both empty.
// Setting TE first sends one idle frame. The TX signal reaches its net only
// through a pin in the right alternate function. The receiver is not modelled.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/gpio.h"
#include "vboard/mcu/registers.h"

namespace vboard::mcu {

class Usart : public WordDevice {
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

  // An RDR read takes the received character.
  bool readIsRepeatable(std::uint32_t offset) const override { return (offset & ~3u) != 0x24; }

 protected:
  std::uint32_t readWord(std::uint32_t offset) override;
  void writeWord(const LaneWrite& w) override;

 private:
  bool uartOn() const { return (cr1_ & 1u) && (cr1_ & (1u << 3)); }  // UE and TE
  unsigned dataBits() const;                                         // including the parity bit
  std::uint64_t halfBitUnits() const;  // half a bit in cycles of 4 x fck
  Picoseconds at(unsigned halfBits) const;
  void writeCr1(std::uint32_t value);
  void stop();
  void startIdleFrame();
  void startNext();
  void bitEvent();
  void endOfFrame();
  void drive(std::optional<bool> level);

  std::string name_;
  VirtualClock& clock_;
  Trace& trace_;
  std::function<std::uint64_t()> kernelHz_;
  Gpio& gpio_;
  unsigned txPin_, af_;
  std::uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, brr_ = 0, gtpr_ = 0, rtor_ = 0;
  bool tdrFull_ = false;
  std::uint16_t tdr_ = 0;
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
};

}  // namespace vboard::mcu
