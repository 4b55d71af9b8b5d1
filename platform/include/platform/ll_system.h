// Flash access control and system configuration (EXTI line sources).
#pragma once

#include "platform/device.h"

constexpr uint32_t LL_FLASH_LATENCY_0 = 0U;
constexpr uint32_t LL_FLASH_LATENCY_1 = 1U;
constexpr uint32_t LL_FLASH_LATENCY_2 = 2U;
constexpr uint32_t LL_FLASH_LATENCY_3 = 3U;
constexpr uint32_t LL_FLASH_LATENCY_4 = 4U;

// Only the latency field changes: prefetch and caches keep their settings.
static inline void LL_FLASH_SetLatency(uint32_t Latency) {
  platform::modify(FLASH->ACR, FLASH_ACR_LATENCY_Msk, Latency);
}
static inline uint32_t LL_FLASH_GetLatency(void) { return FLASH->ACR & FLASH_ACR_LATENCY_Msk; }

// EXTI source ports (the value of an EXTICR field).
constexpr uint32_t LL_SYSCFG_EXTI_PORTA = 0U;
constexpr uint32_t LL_SYSCFG_EXTI_PORTB = 1U;
constexpr uint32_t LL_SYSCFG_EXTI_PORTC = 2U;
constexpr uint32_t LL_SYSCFG_EXTI_PORTD = 3U;
constexpr uint32_t LL_SYSCFG_EXTI_PORTE = 4U;
constexpr uint32_t LL_SYSCFG_EXTI_PORTF = 5U;
constexpr uint32_t LL_SYSCFG_EXTI_PORTG = 6U;
constexpr uint32_t LL_SYSCFG_EXTI_PORTH = 7U;

// A line is encoded as (field mask in its EXTICR register << 16) | register
// index: four 4-bit fields per register, lines 4k..4k+3 in EXTICR[k].
#define PLATFORM_EXTI_LINE(n) ((uint32_t)((0xFUL << (4U * ((n) % 4U))) << 16U) | ((n) / 4U))
constexpr uint32_t LL_SYSCFG_EXTI_LINE0 = PLATFORM_EXTI_LINE(0U);  // 0x000F0000
constexpr uint32_t LL_SYSCFG_EXTI_LINE1 = PLATFORM_EXTI_LINE(1U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE2 = PLATFORM_EXTI_LINE(2U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE3 = PLATFORM_EXTI_LINE(3U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE4 = PLATFORM_EXTI_LINE(4U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE5 = PLATFORM_EXTI_LINE(5U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE6 = PLATFORM_EXTI_LINE(6U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE7 = PLATFORM_EXTI_LINE(7U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE8 = PLATFORM_EXTI_LINE(8U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE9 = PLATFORM_EXTI_LINE(9U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE10 = PLATFORM_EXTI_LINE(10U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE11 = PLATFORM_EXTI_LINE(11U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE12 = PLATFORM_EXTI_LINE(12U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE13 = PLATFORM_EXTI_LINE(13U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE14 = PLATFORM_EXTI_LINE(14U);
constexpr uint32_t LL_SYSCFG_EXTI_LINE15 = PLATFORM_EXTI_LINE(15U);
#undef PLATFORM_EXTI_LINE

static inline void LL_SYSCFG_SetEXTISource(uint32_t Port, uint32_t Line) {
  const uint32_t mask = Line >> 16U;
  platform::modify(SYSCFG->EXTICR[Line & 0x3U], mask, Port << platform::lowest_bit(mask));
}
static inline uint32_t LL_SYSCFG_GetEXTISource(uint32_t Line) {
  const uint32_t mask = Line >> 16U;
  return (SYSCFG->EXTICR[Line & 0x3U] & mask) >> platform::lowest_bit(mask);
}
