// Waits with a poll budget, as firmware writes them when the hardware may
// never answer: the budget ends the wait whatever the register does; and one
// without, marked as such. Built for the host like the firmware, so that the
// native front end runs them as it runs the firmware's own loops.
#include <stdint.h>

#include "platform/ll.h"

extern "C" {

// Starts the PLL from MSI (4 MHz after reset) and waits at most `budget`
// reads for its lock. Returns the budget left: 0 when the wait gave up.
uint32_t probe_WaitForPllLock(uint32_t budget) {
  LL_RCC_PLL_ConfigDomain_SYS(LL_RCC_PLLSOURCE_MSI, LL_RCC_PLLM_DIV_1, 40, LL_RCC_PLLR_DIV_2);
  LL_RCC_PLL_Enable();
  while (LL_RCC_PLL_IsReady() != 1U && --budget != 0U) {
  }
  return budget;
}

// The same lock without a budget, as the firmware waits for it: the loop's
// turns are its poll alone, and it says so.
uint32_t probe_SpinForPllLock(void) {
  LL_RCC_PLL_ConfigDomain_SYS(LL_RCC_PLLSOURCE_MSI, LL_RCC_PLLM_DIV_1, 40, LL_RCC_PLLR_DIV_2);
  LL_RCC_PLL_Enable();
  while (LL_RCC_PLL_IsReady() != 1U) {
    platform::spin_wait();
  }
  return LL_RCC_PLL_IsReady();
}

// The board has no HSE crystal: HSERDY never rises and the wait uses its
// whole budget.
uint32_t probe_WaitForHse(uint32_t budget) {
  RCC->CR |= RCC_CR_HSEON;
  while ((RCC->CR & RCC_CR_HSERDY) == 0U && --budget != 0U) {
  }
  return budget;
}

}  // extern "C"
