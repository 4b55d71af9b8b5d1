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

class Flash : public RegisterDevice {
 public:
  static constexpr std::uint32_t ACR = 0x00;

  Flash(VirtualClock& clock, Trace& trace, const Rcc& rcc, const Pwr& pwr);

  unsigned latency() const { return reg(ACR) & 7u; }
  // The highest HCLK the given wait states allow in the given voltage range.
  static std::uint64_t maxHclkHz(unsigned latency, unsigned range);
  // Checks the current HCLK against latency and voltage range.
  void check();
  // Registers to their reset values; the check starts afresh.
  void reset() override;

 private:
  VirtualClock& clock_;
  Trace& trace_;
  const Rcc& rcc_;
  const Pwr& pwr_;
  bool violating_ = false;
};

}  // namespace vboard::mcu
