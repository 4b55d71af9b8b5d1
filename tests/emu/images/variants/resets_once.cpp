// The firmware with one change: right after the GPIO set-up of the first
// boot it asks for a system reset. The second boot finds the software reset
// flag in RCC_CSR and goes on as the firmware always does.
#include "gpio.h"
#include "platform/ll.h"

extern "C" void __real__Z9GPIO_initv();

extern "C" void __wrap__Z9GPIO_initv() {
  __real__Z9GPIO_initv();
  constexpr uint32_t kSoftwareResetFlag = 1U << 28;  // RCC_CSR.SFTRSTF
  if ((RCC->CSR & kSoftwareResetFlag) == 0U) NVIC_SystemReset();
}
