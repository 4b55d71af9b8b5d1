// General-purpose I/O ports.
#pragma once

#include "platform/device.h"

// Pin masks: pin n is bit n.
constexpr uint32_t LL_GPIO_PIN_0 = 1U << 0;
constexpr uint32_t LL_GPIO_PIN_1 = 1U << 1;
constexpr uint32_t LL_GPIO_PIN_2 = 1U << 2;
constexpr uint32_t LL_GPIO_PIN_3 = 1U << 3;
constexpr uint32_t LL_GPIO_PIN_4 = 1U << 4;
constexpr uint32_t LL_GPIO_PIN_5 = 1U << 5;
constexpr uint32_t LL_GPIO_PIN_6 = 1U << 6;
constexpr uint32_t LL_GPIO_PIN_7 = 1U << 7;
constexpr uint32_t LL_GPIO_PIN_8 = 1U << 8;
constexpr uint32_t LL_GPIO_PIN_9 = 1U << 9;
constexpr uint32_t LL_GPIO_PIN_10 = 1U << 10;
constexpr uint32_t LL_GPIO_PIN_11 = 1U << 11;
constexpr uint32_t LL_GPIO_PIN_12 = 1U << 12;
constexpr uint32_t LL_GPIO_PIN_13 = 1U << 13;
constexpr uint32_t LL_GPIO_PIN_14 = 1U << 14;
constexpr uint32_t LL_GPIO_PIN_15 = 1U << 15;
constexpr uint32_t LL_GPIO_PIN_ALL = 0xFFFFU;

// MODER
constexpr uint32_t LL_GPIO_MODE_INPUT = 0U;
constexpr uint32_t LL_GPIO_MODE_OUTPUT = 1U;
constexpr uint32_t LL_GPIO_MODE_ALTERNATE = 2U;
constexpr uint32_t LL_GPIO_MODE_ANALOG = 3U;
// OSPEEDR
constexpr uint32_t LL_GPIO_SPEED_FREQ_LOW = 0U;
constexpr uint32_t LL_GPIO_SPEED_FREQ_MEDIUM = 1U;
constexpr uint32_t LL_GPIO_SPEED_FREQ_HIGH = 2U;
constexpr uint32_t LL_GPIO_SPEED_FREQ_VERY_HIGH = 3U;
// OTYPER
constexpr uint32_t LL_GPIO_OUTPUT_PUSHPULL = 0U;
constexpr uint32_t LL_GPIO_OUTPUT_OPENDRAIN = 1U;
// PUPDR
constexpr uint32_t LL_GPIO_PULL_NO = 0U;
constexpr uint32_t LL_GPIO_PULL_UP = 1U;
constexpr uint32_t LL_GPIO_PULL_DOWN = 2U;
// AFRL/AFRH
constexpr uint32_t LL_GPIO_AF_0 = 0U;
constexpr uint32_t LL_GPIO_AF_1 = 1U;
constexpr uint32_t LL_GPIO_AF_2 = 2U;
constexpr uint32_t LL_GPIO_AF_3 = 3U;
constexpr uint32_t LL_GPIO_AF_4 = 4U;
constexpr uint32_t LL_GPIO_AF_5 = 5U;
constexpr uint32_t LL_GPIO_AF_6 = 6U;
constexpr uint32_t LL_GPIO_AF_7 = 7U;
constexpr uint32_t LL_GPIO_AF_8 = 8U;
constexpr uint32_t LL_GPIO_AF_9 = 9U;
constexpr uint32_t LL_GPIO_AF_10 = 10U;
constexpr uint32_t LL_GPIO_AF_11 = 11U;
constexpr uint32_t LL_GPIO_AF_12 = 12U;
constexpr uint32_t LL_GPIO_AF_13 = 13U;
constexpr uint32_t LL_GPIO_AF_14 = 14U;
constexpr uint32_t LL_GPIO_AF_15 = 15U;

typedef struct {
  uint32_t Pin;         // LL_GPIO_PIN_x mask, any number of pins
  uint32_t Mode;        // LL_GPIO_MODE_*
  uint32_t Speed;       // LL_GPIO_SPEED_FREQ_* (output and alternate modes)
  uint32_t OutputType;  // LL_GPIO_OUTPUT_* (output and alternate modes)
  uint32_t Pull;        // LL_GPIO_PULL_*
  uint32_t Alternate;   // LL_GPIO_AF_* (alternate mode)
} LL_GPIO_InitTypeDef;

namespace platform {
// Spreads a pin mask over fields of `width` (2 or 4) bits: every pin's field
// gets `value`; `field` receives the mask of those fields. Bit arithmetic
// rather than a loop over the pins, so that constant arguments fold into
// constants at compile time.
__attribute__((always_inline)) static inline uint32_t spread(uint32_t pins, uint32_t width,
                                                             uint32_t value, uint32_t *field) {
  uint32_t x;
  if (width == 4U) {  // 8 pins, a nibble each
    x = pins & 0xFFU;
    x = (x | (x << 12U)) & 0x000F000FU;
    x = (x | (x << 6U)) & 0x03030303U;
    x = (x | (x << 3U)) & 0x11111111U;
  } else {  // 16 pins, two bits each
    x = pins & 0xFFFFU;
    x = (x | (x << 8U)) & 0x00FF00FFU;
    x = (x | (x << 4U)) & 0x0F0F0F0FU;
    x = (x | (x << 2U)) & 0x33333333U;
    x = (x | (x << 1U)) & 0x55555555U;
  }
  const uint32_t ones = (1U << width) - 1U;
  *field = x * ones;
  return x * (value & ones);
}
}  // namespace platform

// The field setters accept one pin or several; each is one read-modify-write.
static inline void LL_GPIO_SetPinMode(GPIO_TypeDef *GPIOx, uint32_t Pin, uint32_t Mode) {
  uint32_t field;
  const uint32_t set = platform::spread(Pin, 2U, Mode, &field);
  platform::modify(GPIOx->MODER, field, set);
}
static inline uint32_t LL_GPIO_GetPinMode(GPIO_TypeDef *GPIOx, uint32_t Pin) {
  const uint32_t pos = platform::lowest_bit(Pin) * 2U;
  return (GPIOx->MODER >> pos) & 3U;
}
static inline void LL_GPIO_SetPinOutputType(GPIO_TypeDef *GPIOx, uint32_t PinMask,
                                            uint32_t OutputType) {
  platform::modify(GPIOx->OTYPER, PinMask, OutputType != 0U ? PinMask : 0U);
}
static inline void LL_GPIO_SetPinSpeed(GPIO_TypeDef *GPIOx, uint32_t Pin, uint32_t Speed) {
  uint32_t field;
  const uint32_t set = platform::spread(Pin, 2U, Speed, &field);
  platform::modify(GPIOx->OSPEEDR, field, set);
}
static inline void LL_GPIO_SetPinPull(GPIO_TypeDef *GPIOx, uint32_t Pin, uint32_t Pull) {
  uint32_t field;
  const uint32_t set = platform::spread(Pin, 2U, Pull, &field);
  platform::modify(GPIOx->PUPDR, field, set);
}
static inline uint32_t LL_GPIO_GetPinPull(GPIO_TypeDef *GPIOx, uint32_t Pin) {
  const uint32_t pos = platform::lowest_bit(Pin) * 2U;
  return (GPIOx->PUPDR >> pos) & 3U;
}
// Pins 0-7 (AFRL).
static inline void LL_GPIO_SetAFPin_0_7(GPIO_TypeDef *GPIOx, uint32_t Pin, uint32_t Alternate) {
  uint32_t field;
  const uint32_t set = platform::spread(Pin & 0xFFU, 4U, Alternate, &field);
  platform::modify(GPIOx->AFR[0], field, set);
}
// Pins 8-15 (AFRH).
static inline void LL_GPIO_SetAFPin_8_15(GPIO_TypeDef *GPIOx, uint32_t Pin, uint32_t Alternate) {
  uint32_t field;
  const uint32_t set = platform::spread((Pin >> 8U) & 0xFFU, 4U, Alternate, &field);
  platform::modify(GPIOx->AFR[1], field, set);
}

// One write to BSRR: the pins of the mask go high, no other pin changes.
static inline void LL_GPIO_SetOutputPin(GPIO_TypeDef *GPIOx, uint32_t PinMask) {
  GPIOx->BSRR = PinMask;
}
// One write to BRR: the pins of the mask go low, no other pin changes.
static inline void LL_GPIO_ResetOutputPin(GPIO_TypeDef *GPIOx, uint32_t PinMask) {
  GPIOx->BRR = PinMask;
}
static inline void LL_GPIO_TogglePin(GPIO_TypeDef *GPIOx, uint32_t PinMask) {
  const uint32_t odr = GPIOx->ODR;
  GPIOx->BSRR = ((odr & PinMask) << 16U) | (~odr & PinMask);
}
static inline uint32_t LL_GPIO_IsInputPinSet(GPIO_TypeDef *GPIOx, uint32_t PinMask) {
  return (GPIOx->IDR & PinMask) == PinMask ? 1U : 0U;
}
static inline uint32_t LL_GPIO_IsOutputPinSet(GPIO_TypeDef *GPIOx, uint32_t PinMask) {
  return (GPIOx->ODR & PinMask) == PinMask ? 1U : 0U;
}
static inline uint32_t LL_GPIO_ReadInputPort(GPIO_TypeDef *GPIOx) { return GPIOx->IDR; }

// Applies the record to every pin of Pin. ERROR, with nothing written, if the
// record holds a value outside its field. Inline: the firmware passes
// constant records, which then fold to one constant read-modify-write per
// register.
__attribute__((always_inline)) static inline ErrorStatus LL_GPIO_Init(
    GPIO_TypeDef *GPIOx, const LL_GPIO_InitTypeDef *init) {
  if ((init->Pin & LL_GPIO_PIN_ALL) == 0U || (init->Pin & ~LL_GPIO_PIN_ALL) != 0U ||
      init->Mode > LL_GPIO_MODE_ANALOG || init->Speed > LL_GPIO_SPEED_FREQ_VERY_HIGH ||
      init->OutputType > LL_GPIO_OUTPUT_OPENDRAIN || init->Pull > LL_GPIO_PULL_DOWN ||
      init->Alternate > LL_GPIO_AF_15) {
    return ERROR;
  }
  // Every field of every pin in the mask in one read-modify-write per
  // register. Mode last: a pin starts driving only once its speed, type,
  // pull and alternate function are in place.
  const uint32_t pins = init->Pin;
  if (init->Mode == LL_GPIO_MODE_OUTPUT || init->Mode == LL_GPIO_MODE_ALTERNATE) {
    LL_GPIO_SetPinSpeed(GPIOx, pins, init->Speed);
    LL_GPIO_SetPinOutputType(GPIOx, pins, init->OutputType);
  }
  LL_GPIO_SetPinPull(GPIOx, pins, init->Pull);
  if (init->Mode == LL_GPIO_MODE_ALTERNATE) {
    if ((pins & 0x00FFU) != 0U) LL_GPIO_SetAFPin_0_7(GPIOx, pins, init->Alternate);
    if ((pins & 0xFF00U) != 0U) LL_GPIO_SetAFPin_8_15(GPIOx, pins, init->Alternate);
  }
  LL_GPIO_SetPinMode(GPIOx, pins, init->Mode);
  return SUCCESS;
}

void LL_GPIO_StructInit(LL_GPIO_InitTypeDef *GPIO_InitStruct);
