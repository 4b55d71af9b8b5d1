#include "platform/ll_utils.h"

void LL_InitTick(uint32_t HCLKFrequency, uint32_t Ticks) {
  SysTick->LOAD = (HCLKFrequency / Ticks) - 1U;
  SysTick->VAL = 0U;  // restarts the count and clears the count flag
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk;
}

void LL_Init1msTick(uint32_t HCLKFrequency) { LL_InitTick(HCLKFrequency, 1000U); }

void LL_mDelay(uint32_t Delay) {
  // Reading CTRL clears a count flag left over from before the call.
  const uint32_t stale = SysTick->CTRL;
  (void)stale;
  if (Delay < LL_MAX_DELAY) {
    // The first wrap may come right away: one more makes the wait at least Delay.
    Delay++;
  }
  while (Delay != 0U) {
    if ((SysTick->CTRL & SysTick_CTRL_COUNTFLAG_Msk) != 0U) {
      Delay--;
    }
  }
}

// The core clock in Hz; defined by the firmware's system module.
extern "C" uint32_t SystemCoreClock;

void LL_SetSystemCoreClock(uint32_t HCLKFrequency) { SystemCoreClock = HCLKFrequency; }
