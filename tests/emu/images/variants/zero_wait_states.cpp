// The firmware with one change: once the clock runs at 80 MHz, the flash
// latency goes back to zero wait states.
#include "clock.h"
#include "platform/ll.h"

extern "C" void __real__Z22SystemClock_Config_80Mv();

extern "C" void __wrap__Z22SystemClock_Config_80Mv() {
  __real__Z22SystemClock_Config_80Mv();
  FLASH->ACR = FLASH->ACR & ~7U;
}
