// Reset and clock control: oscillators with their start-up times, the main
// PLL, the system clock switch, the bus prescalers, the peripheral clock
// enables and the USART2 kernel clock selection.
//
// The oscillators (MSI, HSI16) may run off their nominal frequency by a
// board's offset; every clock derived from them follows. Frequencies stay
// whole hertz: each is computed at its nominal value through the PLL and the
// dividers, then scaled once and rounded (see FrequencyOffset).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/frequency_offset.h"
#include "vboard/core/subscription.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/registers.h"

namespace vboard::mcu {

class Rcc : public RegisterDevice {
 public:
  // Register offsets.
  static constexpr std::uint32_t CR = 0x00, CFGR = 0x08, PLLCFGR = 0x0C, CIER = 0x18,
                                 AHB1ENR = 0x48, AHB2ENR = 0x4C, APB1ENR1 = 0x58, APB2ENR = 0x60,
                                 CCIPR = 0x88, CSR = 0x94;

  // Time from PLLON to PLLRDY (the data sheet gives 15 µs typical, 40 µs max
  // for the main PLL's lock time; the model takes a figure in that range).
  static constexpr Picoseconds kPllLockTime = 20 * kMicrosecond;
  static constexpr Picoseconds kHsiStartTime = 4 * kMicrosecond;
  static constexpr Picoseconds kMsiStartTime = 6 * kMicrosecond;

  Rcc(VirtualClock& clock, Trace& trace);

  // The board's oscillators run this far off nominal (0 until set). It
  // survives a reset: it is the parts', not the registers'.
  void setOscillatorOffset(FrequencyOffset offset);
  FrequencyOffset oscillatorOffset() const { return offset_; }

  std::uint64_t msiHz() const { return offset_.frequency(nominalMsiHz()); }
  // The PLL's R output, 0 while unlocked or disabled.
  std::uint64_t pllRHz() const { return offset_.frequency(nominalPllRHz()); }
  std::uint64_t sysclkHz() const { return offset_.frequency(nominalSysclkHz()); }
  std::uint64_t hclkHz() const { return offset_.frequency(nominalHclkHz()); }
  // HCLK as configured, with the oscillators at their nominal frequency: what
  // the flash wait states are chosen for.
  std::uint64_t nominalHclkHz() const;
  // HCLK as of the last clock change: cheap, for the CPU's per-access time.
  std::uint64_t hclkHzCached() const { return last_[1]; }
  std::uint64_t pclk2HzCached() const { return last_[3]; }
  std::uint64_t usart2KernelHzCached() const { return last_[4]; }
  std::uint64_t pclk1Hz() const { return offset_.frequency(nominalPclk1Hz()); }
  std::uint64_t pclk2Hz() const;
  std::uint64_t usart2KernelHz() const;
  unsigned systemClockSource() const { return (reg(CFGR) >> 2) & 3u; }  // SWS

  bool ahb2Enabled(unsigned bit) const { return (reg(AHB2ENR) >> bit) & 1u; }
  bool apb1Enabled(unsigned bit) const { return (reg(APB1ENR1) >> bit) & 1u; }
  bool apb2Enabled(unsigned bit) const { return (reg(APB2ENR) >> bit) & 1u; }

  // Called after any change of a clock frequency derived here, with its
  // time, while the handle lives.
  Subscription onClockChange(std::function<void(Picoseconds)> listener) {
    return listeners_.add(std::move(listener));
  }

  // A system reset: every register but the backup domain's (BDCR) to its
  // reset value, oscillators and PLL back to MSI at 4 MHz, and the reset
  // flags in CSR say it was a software reset. Listeners hear the new clocks.
  void reset() override;
  // A power-on reset: every register to its reset value, BDCR and the reset
  // flags in CSR included (they say power-on and pin, as at the first boot).
  void powerOnReset();

 private:
  void wroteCr(std::uint32_t old);
  void wroteCfgr(std::uint32_t old);
  void wrotePllcfgr(std::uint32_t old);
  void wroteCsr(const RegisterWrite& w);
  bool sourceReady(unsigned sw) const;
  std::uint64_t nominalMsiHz() const;
  std::uint64_t nominalPllRHz() const;
  std::uint64_t nominalSourceHz(unsigned sw) const;
  std::uint64_t nominalSysclkHz() const { return nominalSourceHz(systemClockSource()); }
  std::uint64_t nominalPclk1Hz() const;
  void scheduleSwitch();
  void checkPll();
  void clocksMayHaveChanged();

  VirtualClock& clock_;
  Trace& trace_;
  VirtualClock::EventId pllEvent_ = 0, hsiEvent_ = 0, msiEvent_ = 0, switchEvent_ = 0;
  SubscriberList<std::function<void(Picoseconds)>> listeners_;
  std::array<std::uint64_t, 5> last_{};
  FrequencyOffset offset_;
};

}  // namespace vboard::mcu
