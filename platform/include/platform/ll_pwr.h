// Power controller: core regulator voltage range.
#pragma once

#include "platform/device.h"

constexpr uint32_t LL_PWR_REGU_VOLTAGE_SCALE1 = 1U << PWR_CR1_VOS_Pos;  // 0x200: up to 80 MHz
constexpr uint32_t LL_PWR_REGU_VOLTAGE_SCALE2 = 2U << PWR_CR1_VOS_Pos;  // 0x400: up to 26 MHz

static inline void LL_PWR_SetRegulVoltageScaling(uint32_t VoltageScaling) {
  platform::modify(PWR->CR1, PWR_CR1_VOS_Msk, VoltageScaling);
}
static inline uint32_t LL_PWR_GetRegulVoltageScaling(void) { return PWR->CR1 & PWR_CR1_VOS_Msk; }
// 1 while the regulator is still changing range.
static inline uint32_t LL_PWR_IsActiveFlag_VOS(void) {
  return (PWR->SR2 & PWR_SR2_VOSF) == PWR_SR2_VOSF ? 1U : 0U;
}
