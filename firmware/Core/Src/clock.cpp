// Clock tree: SYSCLK, HCLK, PCLK1 and PCLK2 at 80 MHz from the 4 MHz MSI
// through the main PLL (M 1, N 40, R 2), and the SysTick tick.
#include "clock.h"

#include "platform/ll.h"

void SystemClock_Config_80M(void) {
  LL_RCC_MSI_Enable();
  while (LL_RCC_MSI_IsReady() != 1) {
    platform::spin_wait();
  }

  // Flash latency and regulator range must suit 80 MHz before the switch.
  LL_FLASH_SetLatency(LL_FLASH_LATENCY_4);
  LL_PWR_SetRegulVoltageScaling(LL_PWR_REGU_VOLTAGE_SCALE1);

  LL_RCC_PLL_ConfigDomain_SYS(LL_RCC_PLLSOURCE_MSI, LL_RCC_PLLM_DIV_1, 40, LL_RCC_PLLR_DIV_2);
  LL_RCC_PLL_Enable();
  LL_RCC_PLL_EnableDomain_SYS();
  while (LL_RCC_PLL_IsReady() != 1) {
    platform::spin_wait();
  }

  LL_RCC_SetAHBPrescaler(LL_RCC_SYSCLK_DIV_1);
  LL_RCC_SetSysClkSource(LL_RCC_SYS_CLKSOURCE_PLL);
  while (LL_RCC_GetSysClkSource() != LL_RCC_SYS_CLKSOURCE_STATUS_PLL) {
    platform::spin_wait();
  }

  LL_RCC_SetAPB1Prescaler(LL_RCC_APB1_DIV_1);
  LL_RCC_SetAPB2Prescaler(LL_RCC_APB2_DIV_1);

  LL_SetSystemCoreClock(80000000);
  // 1 ms time base without interrupt, for the boot's millisecond waits.
  LL_Init1msTick(80000000);

  LL_RCC_SetUSARTClockSource(LL_RCC_USART2_CLKSOURCE_PCLK1);
}

void mySystick(unsigned int periode_en_ticks) {
  SysTick->LOAD = periode_en_ticks - 1;
  NVIC_SetPriority(SysTick_IRQn, 7);
  SysTick->VAL = 0;
  // Stop first, then start counter and interrupt together from a clean count.
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk;
  SysTick->CTRL = SysTick->CTRL | (SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk);
}
