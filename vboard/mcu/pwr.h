// Power control: the core regulator's voltage range (CR1.VOS) and its
// settling flag (SR2.VOSF). The other registers read back as written.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "vboard/core/clock.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/registers.h"

namespace vboard::mcu {

class Pwr : public RegisterDevice {
 public:
  static constexpr std::uint32_t CR1 = 0x00, SR2 = 0x14;
  // Time the regulator takes to settle after a range change (VOSF high).
  static constexpr Picoseconds kVoltageSettleTime = 20 * kMicrosecond;

  Pwr(VirtualClock& clock, Trace& trace);

  // 1 or 2; 0 for the forbidden VOS codes.
  unsigned voltageRange() const;
  void onRangeChange(std::function<void()> listener) { listener_ = std::move(listener); }
  void reset() override;

 private:
  void wroteCr1(std::uint32_t old);

  VirtualClock& clock_;
  Trace& trace_;
  VirtualClock::EventId settle_ = 0;
  std::function<void()> listener_;
};

}  // namespace vboard::mcu
