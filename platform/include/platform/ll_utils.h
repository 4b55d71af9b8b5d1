// Time base and delay on SysTick, and the core clock variable.
#pragma once

#include "platform/device.h"

#define LL_MAX_DELAY 0xFFFFFFFFUL

// SysTick as a free-running 1 ms time base, processor clock, interrupt off.
void LL_Init1msTick(uint32_t HCLKFrequency);
// SysTick with Ticks periods per second (LOAD = HCLK / Ticks - 1).
void LL_InitTick(uint32_t HCLKFrequency, uint32_t Ticks);
// Busy-waits for Delay + 1 wraps of SysTick (the first may come at once), so
// at least Delay and at most Delay + 1 periods: with LL_Init1msTick, at least
// Delay ms. Counts the count flag; needs no interrupt.
void LL_mDelay(uint32_t Delay);
void LL_SetSystemCoreClock(uint32_t HCLKFrequency);
