// Device start-up support: the core clock variable and the reset-time
// system set-up that runs before the data areas are initialised.
#pragma once

#include <stdint.h>

// Core clock in Hz: 4000000 from reset (MSI range 6), 80000000 after the
// clock set-up.
extern "C" uint32_t SystemCoreClock;

// FPU access, clock tree back to the 4 MHz MSI, vector table at the start of
// flash. Touches no variable: it runs before .data and .bss exist.
extern "C" void SystemInit(void);
