#include "vboard/mcu/syscfg.h"

namespace vboard::mcu {

Syscfg::Syscfg() : RegisterDevice(0x28) {
  define({.offset = 0x00, .writable = 0x10F});                            // MEMRMP
  define({.offset = 0x04, .reset = 0x7C000001, .writable = 0xFC7F0101});  // CFGR1
  // EXTICR1-4: a 3-bit port code per line, four lines per register.
  for (std::uint32_t offset = EXTICR1; offset < EXTICR1 + 16; offset += 4) {
    define({.offset = offset, .writable = 0x7777}, [this](const RegisterWrite& w) {
      if (!listener_) return;
      const unsigned first = 4 * ((w.offset - EXTICR1) / 4);
      for (unsigned i = 0; i < 4; ++i) {
        if (((w.old ^ reg(w.offset)) >> (4 * i)) & 0xFu) listener_(first + i);
      }
    });
  }
  define({.offset = 0x18, .writable = 0x1});                        // SCSR: SRAM2BSY is read-only
  define({.offset = 0x1C, .writable = 0x0F, .clearOnOne = 0x100});  // CFGR2: SPF clears with a 1
  define({.offset = 0x20, .writable = 0xFFFFFFFF});                 // SWPR
  define({.offset = 0x24, .writable = 0xFF, .writeOnly = true});    // SKR
}

char Syscfg::extiPort(unsigned line) const {
  const std::uint32_t cr = reg(EXTICR1 + 4 * (line / 4));
  return static_cast<char>('A' + ((cr >> (4 * (line % 4))) & 0x7u));
}

}  // namespace vboard::mcu
