// Flash interface: the access control register and the rule that ties the
// read latency and the core voltage range to the HCLK frequency. Running
// faster than they allow makes the silicon read wrong instructions, so the
// model reports a fault.
#pragma once

#include <array>
#include <cstdint>

#include "vboard/core/clock.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/pwr.h"
#include "vboard/mcu/rcc.h"
#include "vboard/mcu/registers.h"

namespace vboard::mcu {

class Flash : public WordDevice {
 public:
  static constexpr std::uint32_t ACR = 0x00;

  Flash(VirtualClock& clock, Trace& trace, const Rcc& rcc, const Pwr& pwr);

  unsigned latency() const { return reg(ACR) & 7u; }
  // The highest HCLK the given wait states allow in the given voltage range.
  static std::uint64_t maxHclkHz(unsigned latency, unsigned range);
  // Checks the current HCLK against latency and voltage range.
  void check();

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
  const Rcc& rcc_;
  const Pwr& pwr_;
  std::array<std::uint32_t, 0x54 / 4> regs_{};
  bool violating_ = false;
};

}  // namespace vboard::mcu
