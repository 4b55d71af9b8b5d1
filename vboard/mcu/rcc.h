// Reset and clock control: oscillators with their start-up times, the main
// PLL, the system clock switch, the bus prescalers, the peripheral clock
// enables and the USART2 kernel clock selection.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/core/clock.h"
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

  std::uint64_t msiHz() const;
  std::uint64_t pllRHz() const;  // the PLL's R output, 0 while unlocked or disabled
  std::uint64_t sysclkHz() const;
  std::uint64_t hclkHz() const;
  // HCLK as of the last clock change: cheap, for the CPU's per-access time.
  std::uint64_t hclkHzCached() const { return last_[1]; }
  std::uint64_t pclk2HzCached() const { return last_[3]; }
  std::uint64_t usart2KernelHzCached() const { return last_[4]; }
  std::uint64_t pclk1Hz() const;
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

 private:
  void wroteCr(std::uint32_t old);
  void wroteCfgr(std::uint32_t old);
  void wrotePllcfgr(std::uint32_t old);
  void wroteCsr(const RegisterWrite& w);
  bool sourceReady(unsigned sw) const;
  std::uint64_t sourceHz(unsigned sw) const;
  void scheduleSwitch();
  void checkPll();
  void clocksMayHaveChanged();

  VirtualClock& clock_;
  Trace& trace_;
  VirtualClock::EventId pllEvent_ = 0, hsiEvent_ = 0, msiEvent_ = 0, switchEvent_ = 0;
  SubscriberList<std::function<void(Picoseconds)>> listeners_;
  std::array<std::uint64_t, 5> last_{};
};

}  // namespace vboard::mcu
