// The firmware with one change: floating-point work before SystemInit has
// granted access to the FPU (CPACR still denies CP10 and CP11).
#include "system_stm32l4xx.h"

extern "C" void __real_SystemInit();

volatile float g_scale = 1.5F;

extern "C" void __wrap_SystemInit() {
  g_scale = g_scale * 2.0F;
  __real_SystemInit();
}
