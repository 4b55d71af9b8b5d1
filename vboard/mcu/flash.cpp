#include "vboard/mcu/flash.h"

namespace vboard::mcu {

Flash::Flash(VirtualClock& clock, Trace& trace, const Rcc& rcc, const Pwr& pwr)
    : clock_(clock), trace_(trace), rcc_(rcc), pwr_(pwr) {
  regs_[ACR / 4] = 0x00000600;  // 0 wait states, caches on
  regs_[0x14 / 4] = 0xC0000000;
  regs_[0x20 / 4] = 0xF0000000;
  regs_[0x24 / 4] = 0xFFFF0000;
  regs_[0x28 / 4] = 0x0FFF0000;
  regs_[0x2C / 4] = 0xFF00FF00;
  regs_[0x30 / 4] = 0xFF00FF00;
  regs_[0x44 / 4] = 0xFFFF0000;
  regs_[0x48 / 4] = 0xFFFF0000;
  regs_[0x4C / 4] = 0xFF00FF00;
  regs_[0x50 / 4] = 0xFF00FF00;
}

std::uint64_t Flash::maxHclkHz(unsigned latency, unsigned range) {
  if (range == 1) {
    constexpr std::uint64_t kRange1[] = {16'000'000, 32'000'000, 48'000'000, 64'000'000,
                                         80'000'000};
    return kRange1[latency > 4 ? 4 : latency];
  }
  if (range == 2) {
    constexpr std::uint64_t kRange2[] = {6'000'000, 12'000'000, 18'000'000, 26'000'000};
    return kRange2[latency > 3 ? 3 : latency];
  }
  return 0;
}

void Flash::writeWord(const LaneWrite& w) {
  if (w.reg == ACR) {
    regs_[ACR / 4] = w.merge(reg(ACR)) & 0x7F07u;
    check();
  } else if (w.reg != 0x10 &&
             w.reg / 4 < regs_.size()) {  // SR flags are not raised: no programming is modelled
    regs_[w.reg / 4] = w.merge(reg(w.reg));
  }
}

void Flash::check() {
  const std::uint64_t hclk = rcc_.hclkHz();
  const unsigned range = pwr_.voltageRange();
  const std::uint64_t limit = maxHclkHz(latency(), range);
  const bool violating = hclk > limit;
  if (violating && !violating_) {
    trace_.fault(clock_.now(), "FLASH",
                 "HCLK at " + std::to_string(hclk) + " Hz with " + std::to_string(latency()) +
                     " flash wait states in voltage range " + std::to_string(range) +
                     " (allowed up to " + std::to_string(limit) +
                     " Hz): the core would fetch corrupted instructions");
  }
  violating_ = violating;
}

}  // namespace vboard::mcu
