// System configuration controller: the EXTI line multiplexers (EXTICR1-4)
// choose which port's pin n feeds EXTI line n. Other registers read back as
// written.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "vboard/mcu/registers.h"

namespace vboard::mcu {

class Syscfg : public RegisterDevice {
 public:
  static constexpr std::uint32_t EXTICR1 = 0x08;

  Syscfg();

  // The port ('A' + code) selected for EXTI line `line` (0-15).
  char extiPort(unsigned line) const;
  void onSelectionChange(std::function<void(unsigned line)> listener) {
    listener_ = std::move(listener);
  }

 private:
  std::function<void(unsigned)> listener_;
};

}  // namespace vboard::mcu
