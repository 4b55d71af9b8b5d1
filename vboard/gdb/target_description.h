// The registers as GDB numbers them for an M-profile core with an FPU, and
// the target description that tells it so. xPSR keeps GDB's own ARM number
// (25); d0-d15 and the system registers follow it, so a `g` packet is every
// register in number order with no gaps (224 bytes). GDB builds s0-s31 from
// the d registers itself.
#pragma once

#include <span>
#include <string>

#include "vboard/gdb/debug_target.h"

namespace vboard::gdb {

struct RegisterSlot {
  CoreRegister reg;
  unsigned number;  // GDB's remote register number
  unsigned bytes;
  const char* name;
  const char* feature;
  const char* type;
};

// In number order.
std::span<const RegisterSlot> registerLayout();
const RegisterSlot* registerByNumber(unsigned number);
// The total of every slot's size: the length of a `g` reply in bytes.
unsigned registerBlockBytes();

// target.xml: self-contained, no includes.
std::string targetDescription();

}  // namespace vboard::gdb
