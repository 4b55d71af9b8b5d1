#include "vboard/mcu/pwr.h"

namespace vboard::mcu {

namespace {
constexpr std::uint32_t kVosMask = 3u << 9;
constexpr std::uint32_t kVosf = 1u << 10;
}  // namespace

Pwr::Pwr(VirtualClock& clock, Trace& trace) : clock_(clock), trace_(trace) {
  regs_[CR1 / 4] = 0x00000200;  // range 1
  regs_[0x08 / 4] = 0x00008000;
}

unsigned Pwr::voltageRange() const {
  const unsigned vos = (reg(CR1) & kVosMask) >> 9;
  return vos == 1 ? 1 : vos == 2 ? 2 : 0;
}

void Pwr::writeWord(const LaneWrite& w) {
  if (w.reg / 4 >= regs_.size() || w.reg == 0x10 || w.reg == SR2) return;  // status, reserved
  const std::uint32_t old = reg(w.reg);
  regs_[w.reg / 4] = w.merge(old);
  if (w.reg != CR1 || ((old ^ reg(CR1)) & kVosMask) == 0) return;
  if (voltageRange() == 0) {
    trace_.fault(clock_.now(), "PWR", "CR1.VOS set to a forbidden value");
  }
  regs_[SR2 / 4] |= kVosf;
  clock_.cancel(settle_);
  settle_ = clock_.after(kVoltageSettleTime, [this] {
    settle_ = 0;
    regs_[SR2 / 4] &= ~kVosf;
  });
  if (listener_) listener_();
}

}  // namespace vboard::mcu
