#include "vboard/mcu/syscfg.h"

namespace vboard::mcu {

Syscfg::Syscfg() { regs_[0x04 / 4] = 0x7C000001; }

char Syscfg::extiPort(unsigned line) const {
  const std::uint32_t cr = regs_[(EXTICR1 + 4 * (line / 4)) / 4];
  return static_cast<char>('A' + ((cr >> (4 * (line % 4))) & 0x7u));
}

void Syscfg::writeWord(const LaneWrite& w) {
  if (w.reg >= 0x28) return;
  const bool mux = w.reg >= EXTICR1 && w.reg < EXTICR1 + 16;
  const std::uint32_t old = regs_[w.reg / 4];
  // Only the port codes (3 bits per line) exist in EXTICRx.
  regs_[w.reg / 4] = mux ? w.merge(old) & 0x7777u : w.merge(old);
  if (!mux || !listener_) return;
  const unsigned first = 4 * ((w.reg - EXTICR1) / 4);
  for (unsigned i = 0; i < 4; ++i) {
    if (((old ^ regs_[w.reg / 4]) >> (4 * i)) & 0xFu) listener_(first + i);
  }
}

}  // namespace vboard::mcu
