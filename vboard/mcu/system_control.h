// The Cortex-M4 system control space (0xE000E000-0xE000EFFF): SysTick, the
// NVIC registers, the system control block and the coprocessor access
// register, as the Armv7-M architecture defines them. Exception state lives
// in the ExceptionController; this class is its register face.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include "vboard/core/clock.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/exceptions.h"
#include "vboard/mcu/registers.h"
#include "vboard/mcu/systick.h"

namespace vboard::mcu {

class SystemControlSpace : public RegisterDevice {
 public:
  // Offsets from 0xE000E000.
  static constexpr std::uint32_t SYST_CSR = 0x010, SYST_RVR = 0x014, SYST_CVR = 0x018,
                                 SYST_CALIB = 0x01C, NVIC_ISER = 0x100, NVIC_ICER = 0x180,
                                 NVIC_ISPR = 0x200, NVIC_ICPR = 0x280, NVIC_IABR = 0x300,
                                 NVIC_IPR = 0x400, CPUID = 0xD00, ICSR = 0xD04, VTOR = 0xD08,
                                 AIRCR = 0xD0C, SCR = 0xD10, CCR = 0xD14, SHPR1 = 0xD18,
                                 SHPR2 = 0xD1C, SHPR3 = 0xD20, SHCSR = 0xD24, CPACR = 0xD88,
                                 DEMCR = 0xDFC, STIR = 0xF00;
  static constexpr std::uint32_t kCpuid = 0x410FC241;  // Cortex-M4 r0p1

  SystemControlSpace(VirtualClock& clock, Trace& trace, ExceptionController& exceptions,
                     SysTick& sysTick);

  std::uint32_t vtor() const { return reg(VTOR); }
  std::uint32_t cpacr() const { return reg(CPACR); }
  // AIRCR.SYSRESETREQ was written: the board resets its models, the front
  // end restarts the core from the reset vector.
  void onResetRequest(std::function<void()> listener) { resetListener_ = std::move(listener); }

  // SysTick's count and count flag move with time alone, without an event.
  bool readIsRepeatable(std::uint32_t) const override { return false; }

  // Registers, SysTick and the exception state to their reset values.
  void reset() override;

 protected:
  void reserved(std::uint32_t offset, bool write) override;

 private:
  void defineNvic();
  void defineSystemControlBlock();
  std::uint32_t readIcsr() const;
  std::uint32_t readShcsr() const;
  std::uint32_t readPriorities(int first) const;
  void writePriorities(int first, const RegisterWrite& w);
  void writeAircr(std::uint32_t value);
  void writeIcsr(std::uint32_t value);

  VirtualClock& clock_;
  Trace& trace_;
  ExceptionController& exceptions_;
  SysTick& sysTick_;
  std::set<std::uint32_t> warned_;
  std::function<void()> resetListener_;
};

}  // namespace vboard::mcu
