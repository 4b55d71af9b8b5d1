// Bus clock enables (RCC AHB/APB enable registers).
#pragma once

#include "platform/device.h"

constexpr uint32_t LL_AHB2_GRP1_PERIPH_GPIOA = RCC_AHB2ENR_GPIOAEN;  // 0x1
constexpr uint32_t LL_AHB2_GRP1_PERIPH_GPIOB = RCC_AHB2ENR_GPIOBEN;  // 0x2
constexpr uint32_t LL_AHB2_GRP1_PERIPH_GPIOC = RCC_AHB2ENR_GPIOCEN;  // 0x4

constexpr uint32_t LL_APB1_GRP1_PERIPH_USART2 = RCC_APB1ENR1_USART2EN;  // 0x20000
constexpr uint32_t LL_APB1_GRP1_PERIPH_PWR = RCC_APB1ENR1_PWREN;        // 0x10000000

constexpr uint32_t LL_APB2_GRP1_PERIPH_SYSCFG = RCC_APB2ENR_SYSCFGEN;  // 0x1
constexpr uint32_t LL_APB2_GRP1_PERIPH_SPI1 = RCC_APB2ENR_SPI1EN;      // 0x1000

// Each enable reads the register back: the clock takes effect a few bus cycles
// after the write, and the read makes sure it has before the peripheral is used.
static inline void LL_AHB2_GRP1_EnableClock(uint32_t Periphs) {
  RCC->AHB2ENR |= Periphs;
  const uint32_t readback = RCC->AHB2ENR;  // the read is what counts
  (void)readback;
}
static inline void LL_AHB2_GRP1_DisableClock(uint32_t Periphs) { RCC->AHB2ENR &= ~Periphs; }
static inline uint32_t LL_AHB2_GRP1_IsEnabledClock(uint32_t Periphs) {
  return (RCC->AHB2ENR & Periphs) == Periphs ? 1U : 0U;
}

static inline void LL_APB1_GRP1_EnableClock(uint32_t Periphs) {
  RCC->APB1ENR1 |= Periphs;
  const uint32_t readback = RCC->APB1ENR1;  // the read is what counts
  (void)readback;
}
static inline void LL_APB1_GRP1_DisableClock(uint32_t Periphs) { RCC->APB1ENR1 &= ~Periphs; }
static inline uint32_t LL_APB1_GRP1_IsEnabledClock(uint32_t Periphs) {
  return (RCC->APB1ENR1 & Periphs) == Periphs ? 1U : 0U;
}

static inline void LL_APB2_GRP1_EnableClock(uint32_t Periphs) {
  RCC->APB2ENR |= Periphs;
  const uint32_t readback = RCC->APB2ENR;  // the read is what counts
  (void)readback;
}
static inline void LL_APB2_GRP1_DisableClock(uint32_t Periphs) { RCC->APB2ENR &= ~Periphs; }
static inline uint32_t LL_APB2_GRP1_IsEnabledClock(uint32_t Periphs) {
  return (RCC->APB2ENR & Periphs) == Periphs ? 1U : 0U;
}
