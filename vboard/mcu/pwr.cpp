/*
 * Models the PWR registers, with behaviour only on CR1.VOS. A change of voltage range raises
 * SR2.VOSF, schedules its clearing after kVoltageSettleTime on the virtual clock, and notifies the
 * listener.
 */
#include "vboard/mcu/pwr.h"

namespace vboard::mcu {

namespace {
constexpr std::uint32_t kVosMask = 3u << 9;
constexpr std::uint32_t kVosf = 1u << 10;
}  // namespace

Pwr::Pwr(VirtualClock& clock, Trace& trace) : RegisterDevice(0x60), clock_(clock), trace_(trace) {
  define({.offset = CR1, .reset = 0x00000200, .writable = 0x4707},  // range 1
         [this](const RegisterWrite& w) { wroteCr1(w.old); });
  define({.offset = 0x04, .writable = 0x06FF});                       // CR2
  define({.offset = 0x08, .reset = 0x00008000, .writable = 0x851F});  // CR3
  define({.offset = 0x0C, .writable = 0x031F});                       // CR4
  define({.offset = 0x10});                                           // SR1
  define({.offset = SR2});
  define({.offset = 0x18, .writable = 0x011F, .writeOnly = true});  // SCR
  // Pull-up and pull-down control, ports A to H (H has two pins).
  for (std::uint32_t offset = 0x20; offset <= 0x5C; offset += 4) {
    define({.offset = offset, .writable = offset >= 0x58 ? 0x3u : 0xFFFFu});
  }
}

void Pwr::reset() {
  RegisterDevice::reset();
  clock_.cancel(settle_);
  settle_ = 0;
}

unsigned Pwr::voltageRange() const {
  const unsigned vos = (reg(CR1) & kVosMask) >> 9;
  // VOS 0b01 is range 1 and 0b10 is range 2, while 0b00 and 0b11 give 0, which the CR1 hook
  // reports as forbidden. The reset value 0x200 reads as range 1.
  return vos == 1 ? 1 : vos == 2 ? 2 : 0;
}

void Pwr::wroteCr1(std::uint32_t old) {
  if (((old ^ reg(CR1)) & kVosMask) == 0) return;
  if (voltageRange() == 0) {
    trace_.fault(clock_.now(), "PWR", "CR1.VOS set to a forbidden value");
  }
  setBits(SR2, kVosf, true);
  // A second change before settling cancels the first timer, so VOSF stays set until the last
  // change has settled.
  clock_.cancel(settle_);
  settle_ = clock_.after(kVoltageSettleTime, [this] {
    settle_ = 0;
    setBits(SR2, kVosf, false);
  });
  if (listener_) listener_();
}

}  // namespace vboard::mcu
