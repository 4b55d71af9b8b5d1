/*
 * Fills a GPIO init struct with defaults: every pin, analog mode, low speed, push-pull, no pull,
 * alternate function 0.
 */
#include "platform/ll_gpio.h"

void LL_GPIO_StructInit(LL_GPIO_InitTypeDef *init) {
  init->Pin = LL_GPIO_PIN_ALL;
  init->Mode = LL_GPIO_MODE_ANALOG;
  init->Speed = LL_GPIO_SPEED_FREQ_LOW;
  init->OutputType = LL_GPIO_OUTPUT_PUSHPULL;
  init->Pull = LL_GPIO_PULL_NO;
  init->Alternate = LL_GPIO_AF_0;
}
