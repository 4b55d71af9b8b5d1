// The firmware with one change: after the GPIO set-up, EXTI1 is enabled in
// the NVIC and triggered by software. The image has no handler for it, so
// the interrupt ends in Default_Handler.
#include "gpio.h"
#include "platform/ll.h"

extern "C" void __real__Z9GPIO_initv();

extern "C" void __wrap__Z9GPIO_initv() {
  __real__Z9GPIO_initv();
  EXTI->IMR1 = EXTI->IMR1 | (1U << 1);
  NVIC_EnableIRQ(EXTI1_IRQn);
  EXTI->SWIER1 = 1U << 1;
}
