#include "platform/ll_gpio.h"

ErrorStatus LL_GPIO_Init(GPIO_TypeDef *GPIOx, const LL_GPIO_InitTypeDef *init) {
  if ((init->Pin & LL_GPIO_PIN_ALL) == 0U || (init->Pin & ~LL_GPIO_PIN_ALL) != 0U ||
      init->Mode > LL_GPIO_MODE_ANALOG || init->Speed > LL_GPIO_SPEED_FREQ_VERY_HIGH ||
      init->OutputType > LL_GPIO_OUTPUT_OPENDRAIN || init->Pull > LL_GPIO_PULL_DOWN ||
      init->Alternate > LL_GPIO_AF_15) {
    return ERROR;
  }
  for (uint32_t pin = 0U; pin < 16U; ++pin) {
    const uint32_t mask = 1U << pin;
    if ((init->Pin & mask) == 0U) continue;
    if (init->Mode == LL_GPIO_MODE_OUTPUT || init->Mode == LL_GPIO_MODE_ALTERNATE) {
      LL_GPIO_SetPinSpeed(GPIOx, mask, init->Speed);
      LL_GPIO_SetPinOutputType(GPIOx, mask, init->OutputType);
    }
    LL_GPIO_SetPinPull(GPIOx, mask, init->Pull);
    if (init->Mode == LL_GPIO_MODE_ALTERNATE) {
      if (pin < 8U) {
        LL_GPIO_SetAFPin_0_7(GPIOx, mask, init->Alternate);
      } else {
        LL_GPIO_SetAFPin_8_15(GPIOx, mask, init->Alternate);
      }
    }
    // Mode last: the pin starts driving only once its level, pull and
    // alternate function are in place.
    LL_GPIO_SetPinMode(GPIOx, mask, init->Mode);
  }
  return SUCCESS;
}

void LL_GPIO_StructInit(LL_GPIO_InitTypeDef *init) {
  init->Pin = LL_GPIO_PIN_ALL;
  init->Mode = LL_GPIO_MODE_ANALOG;
  init->Speed = LL_GPIO_SPEED_FREQ_LOW;
  init->OutputType = LL_GPIO_OUTPUT_PUSHPULL;
  init->Pull = LL_GPIO_PULL_NO;
  init->Alternate = LL_GPIO_AF_0;
}
