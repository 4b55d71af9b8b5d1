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

class Pwr : public WordDevice {
 public:
  static constexpr std::uint32_t CR1 = 0x00, SR2 = 0x14;
  // Time the regulator takes to settle after a range change (VOSF high).
  static constexpr Picoseconds kVoltageSettleTime = 20 * kMicrosecond;

  Pwr(VirtualClock& clock, Trace& trace);

  // 1 or 2; 0 for the forbidden VOS codes.
  unsigned voltageRange() const;
  void onRangeChange(std::function<void()> listener) { listener_ = std::move(listener); }
  // Reserved offsets read 0.
  std::uint32_t reg(std::uint32_t offset) const {
    return offset / 4 < regs_.size() ? regs_[offset / 4] : 0;
  }

 protected:
  std::uint32_t readWord(std::uint32_t offset) override { return reg(offset); }
  void writeWord(const LaneWrite& w) override;

 private:
  VirtualClock& clock_;
  Trace& trace_;
  std::array<std::uint32_t, 0x60 / 4> regs_{};
  VirtualClock::EventId settle_ = 0;
  std::function<void()> listener_;
};

}  // namespace vboard::mcu
