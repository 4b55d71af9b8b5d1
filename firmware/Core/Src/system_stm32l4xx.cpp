#include "system_stm32l4xx.h"

#include "platform/ll.h"

// The vector table stays at the start of flash.
#define VECT_TAB_OFFSET 0x00U

extern "C" {

uint32_t SystemCoreClock = 4000000U;

void SystemInit(void) {
  // Coprocessors 10 and 11 (the FPU): full access, before any float code runs.
  SCB->CPACR |= 0x00F00000U;

  // Back to the reset clock tree, whatever a debugger or boot loader left:
  // MSI on and selected, prescalers 1, no clock output.
  RCC->CR |= RCC_CR_MSION;
  RCC->CFGR = 0x00000000U;
  // HSEON, CSSON, PLLON, PLLSAI1ON and PLLSAI2ON off.
  RCC->CR &= 0xEAF6FFFFU;
  RCC->PLLCFGR = 0x00001000U;  // reset value
  // HSEBYP can only change with the HSE off, hence after the line above.
  RCC->CR &= ~RCC_CR_HSEBYP;
  RCC->CIER = 0x00000000U;

  SCB->VTOR = FLASH_BASE | VECT_TAB_OFFSET;
}

}  // extern "C"
