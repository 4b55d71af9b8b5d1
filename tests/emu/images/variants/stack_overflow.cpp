// The firmware with one change: before the transceiver is brought up, a
// recursion deep enough to run the stack down through .bss.
#include "RadioFunctions.h"

extern "C" void __real__Z16Init_Transceiverv();

volatile unsigned g_depth = 0;

__attribute__((noinline)) static unsigned descend(unsigned n) {
  volatile unsigned char frame[64];
  frame[0] = static_cast<unsigned char>(n);
  g_depth = n;
  return n == 0 ? frame[0] : descend(n - 1) + frame[0];
}

extern "C" void __wrap__Z16Init_Transceiverv() {
  descend(4000);  // 4000 frames of more than 64 bytes: far more than the 96 KiB of SRAM1
  __real__Z16Init_Transceiverv();
}
