// Reset and clock control: MSI, main PLL, system clock switch, bus
// prescalers, USART kernel clock selection, and the clock frequencies that
// follow from those registers.
#pragma once

#include "platform/device.h"

// Oscillator frequencies of the Nucleo-L476RG (HSE: the ST-LINK's 8 MHz MCO).
#define HSI_VALUE 16000000UL
#define HSE_VALUE 8000000UL
#define LSE_VALUE 32768UL

// --- MSI -------------------------------------------------------------------
static inline void LL_RCC_MSI_Enable(void) { RCC->CR |= RCC_CR_MSION; }
static inline uint32_t LL_RCC_MSI_IsReady(void) {
  return (RCC->CR & RCC_CR_MSIRDY) == RCC_CR_MSIRDY ? 1U : 0U;
}

// --- Main PLL --------------------------------------------------------------
constexpr uint32_t LL_RCC_PLLSOURCE_NONE = 0U;
constexpr uint32_t LL_RCC_PLLSOURCE_MSI = 1U;
constexpr uint32_t LL_RCC_PLLSOURCE_HSI = 2U;
constexpr uint32_t LL_RCC_PLLSOURCE_HSE = 3U;

// PLLM field holds M - 1.
constexpr uint32_t LL_RCC_PLLM_DIV_1 = 0U << RCC_PLLCFGR_PLLM_Pos;
constexpr uint32_t LL_RCC_PLLM_DIV_2 = 1U << RCC_PLLCFGR_PLLM_Pos;
constexpr uint32_t LL_RCC_PLLM_DIV_3 = 2U << RCC_PLLCFGR_PLLM_Pos;
constexpr uint32_t LL_RCC_PLLM_DIV_4 = 3U << RCC_PLLCFGR_PLLM_Pos;
constexpr uint32_t LL_RCC_PLLM_DIV_5 = 4U << RCC_PLLCFGR_PLLM_Pos;
constexpr uint32_t LL_RCC_PLLM_DIV_6 = 5U << RCC_PLLCFGR_PLLM_Pos;
constexpr uint32_t LL_RCC_PLLM_DIV_7 = 6U << RCC_PLLCFGR_PLLM_Pos;
constexpr uint32_t LL_RCC_PLLM_DIV_8 = 7U << RCC_PLLCFGR_PLLM_Pos;

// PLLR field: 0 -> /2, 1 -> /4, 2 -> /6, 3 -> /8.
constexpr uint32_t LL_RCC_PLLR_DIV_2 = 0U << RCC_PLLCFGR_PLLR_Pos;
constexpr uint32_t LL_RCC_PLLR_DIV_4 = 1U << RCC_PLLCFGR_PLLR_Pos;
constexpr uint32_t LL_RCC_PLLR_DIV_6 = 2U << RCC_PLLCFGR_PLLR_Pos;
constexpr uint32_t LL_RCC_PLLR_DIV_8 = 3U << RCC_PLLCFGR_PLLR_Pos;

// Source, M, N and R for the system clock output; P and Q are left alone.
static inline void LL_RCC_PLL_ConfigDomain_SYS(uint32_t Source, uint32_t PLLM, uint32_t PLLN,
                                               uint32_t PLLR) {
  platform::modify(
      RCC->PLLCFGR,
      RCC_PLLCFGR_PLLSRC_Msk | RCC_PLLCFGR_PLLM_Msk | RCC_PLLCFGR_PLLN_Msk | RCC_PLLCFGR_PLLR_Msk,
      Source | PLLM | (PLLN << RCC_PLLCFGR_PLLN_Pos) | PLLR);
}
static inline void LL_RCC_PLL_Enable(void) { RCC->CR |= RCC_CR_PLLON; }
static inline void LL_RCC_PLL_Disable(void) { RCC->CR &= ~RCC_CR_PLLON; }
static inline uint32_t LL_RCC_PLL_IsReady(void) {
  return (RCC->CR & RCC_CR_PLLRDY) == RCC_CR_PLLRDY ? 1U : 0U;
}
static inline void LL_RCC_PLL_EnableDomain_SYS(void) { RCC->PLLCFGR |= RCC_PLLCFGR_PLLREN; }

// --- System clock and bus prescalers ----------------------------------------
constexpr uint32_t LL_RCC_SYS_CLKSOURCE_MSI = 0U;
constexpr uint32_t LL_RCC_SYS_CLKSOURCE_HSI = 1U;
constexpr uint32_t LL_RCC_SYS_CLKSOURCE_HSE = 2U;
constexpr uint32_t LL_RCC_SYS_CLKSOURCE_PLL = 3U;
constexpr uint32_t LL_RCC_SYS_CLKSOURCE_STATUS_MSI = 0U << RCC_CFGR_SWS_Pos;
constexpr uint32_t LL_RCC_SYS_CLKSOURCE_STATUS_HSI = 1U << RCC_CFGR_SWS_Pos;
constexpr uint32_t LL_RCC_SYS_CLKSOURCE_STATUS_HSE = 2U << RCC_CFGR_SWS_Pos;
constexpr uint32_t LL_RCC_SYS_CLKSOURCE_STATUS_PLL = 3U << RCC_CFGR_SWS_Pos;  // 0xC

constexpr uint32_t LL_RCC_SYSCLK_DIV_1 = 0x0U << RCC_CFGR_HPRE_Pos;
constexpr uint32_t LL_RCC_SYSCLK_DIV_2 = 0x8U << RCC_CFGR_HPRE_Pos;
constexpr uint32_t LL_RCC_SYSCLK_DIV_4 = 0x9U << RCC_CFGR_HPRE_Pos;
constexpr uint32_t LL_RCC_SYSCLK_DIV_8 = 0xAU << RCC_CFGR_HPRE_Pos;
constexpr uint32_t LL_RCC_SYSCLK_DIV_16 = 0xBU << RCC_CFGR_HPRE_Pos;
constexpr uint32_t LL_RCC_SYSCLK_DIV_64 = 0xCU << RCC_CFGR_HPRE_Pos;
constexpr uint32_t LL_RCC_SYSCLK_DIV_128 = 0xDU << RCC_CFGR_HPRE_Pos;
constexpr uint32_t LL_RCC_SYSCLK_DIV_256 = 0xEU << RCC_CFGR_HPRE_Pos;
constexpr uint32_t LL_RCC_SYSCLK_DIV_512 = 0xFU << RCC_CFGR_HPRE_Pos;

constexpr uint32_t LL_RCC_APB1_DIV_1 = 0x0U << RCC_CFGR_PPRE1_Pos;
constexpr uint32_t LL_RCC_APB1_DIV_2 = 0x4U << RCC_CFGR_PPRE1_Pos;
constexpr uint32_t LL_RCC_APB1_DIV_4 = 0x5U << RCC_CFGR_PPRE1_Pos;
constexpr uint32_t LL_RCC_APB1_DIV_8 = 0x6U << RCC_CFGR_PPRE1_Pos;
constexpr uint32_t LL_RCC_APB1_DIV_16 = 0x7U << RCC_CFGR_PPRE1_Pos;

constexpr uint32_t LL_RCC_APB2_DIV_1 = 0x0U << RCC_CFGR_PPRE2_Pos;
constexpr uint32_t LL_RCC_APB2_DIV_2 = 0x4U << RCC_CFGR_PPRE2_Pos;
constexpr uint32_t LL_RCC_APB2_DIV_4 = 0x5U << RCC_CFGR_PPRE2_Pos;
constexpr uint32_t LL_RCC_APB2_DIV_8 = 0x6U << RCC_CFGR_PPRE2_Pos;
constexpr uint32_t LL_RCC_APB2_DIV_16 = 0x7U << RCC_CFGR_PPRE2_Pos;

static inline void LL_RCC_SetSysClkSource(uint32_t Source) {
  platform::modify(RCC->CFGR, RCC_CFGR_SW_Msk, Source);
}
// The source actually in use (SWS), which follows SW once the switch is done.
static inline uint32_t LL_RCC_GetSysClkSource(void) { return RCC->CFGR & RCC_CFGR_SWS_Msk; }
static inline void LL_RCC_SetAHBPrescaler(uint32_t Prescaler) {
  platform::modify(RCC->CFGR, RCC_CFGR_HPRE_Msk, Prescaler);
}
static inline void LL_RCC_SetAPB1Prescaler(uint32_t Prescaler) {
  platform::modify(RCC->CFGR, RCC_CFGR_PPRE1_Msk, Prescaler);
}
static inline void LL_RCC_SetAPB2Prescaler(uint32_t Prescaler) {
  platform::modify(RCC->CFGR, RCC_CFGR_PPRE2_Msk, Prescaler);
}
static inline uint32_t LL_RCC_GetAHBPrescaler(void) { return RCC->CFGR & RCC_CFGR_HPRE_Msk; }
static inline uint32_t LL_RCC_GetAPB1Prescaler(void) { return RCC->CFGR & RCC_CFGR_PPRE1_Msk; }
static inline uint32_t LL_RCC_GetAPB2Prescaler(void) { return RCC->CFGR & RCC_CFGR_PPRE2_Msk; }

// --- USART kernel clocks ----------------------------------------------------
// A source is encoded as (selection field mask in CCIPR << 16) | field value.
constexpr uint32_t LL_RCC_USART2_CLKSOURCE_PCLK1 = (RCC_CCIPR_USART2SEL_Msk << 16U) | 0x0U;
constexpr uint32_t LL_RCC_USART2_CLKSOURCE_SYSCLK = (RCC_CCIPR_USART2SEL_Msk << 16U) | 0x4U;
constexpr uint32_t LL_RCC_USART2_CLKSOURCE_HSI = (RCC_CCIPR_USART2SEL_Msk << 16U) | 0x8U;
constexpr uint32_t LL_RCC_USART2_CLKSOURCE_LSE = (RCC_CCIPR_USART2SEL_Msk << 16U) | 0xCU;
constexpr uint32_t LL_RCC_USART2_CLKSOURCE = RCC_CCIPR_USART2SEL_Msk << 16U;

static inline void LL_RCC_SetUSARTClockSource(uint32_t USARTxSource) {
  platform::modify(RCC->CCIPR, USARTxSource >> 16U, USARTxSource & 0xFFFFU);
}
// Argument: LL_RCC_USART2_CLKSOURCE; result: one of LL_RCC_USART2_CLKSOURCE_*.
static inline uint32_t LL_RCC_GetUSARTClockSource(uint32_t USARTx) {
  return (RCC->CCIPR & (USARTx >> 16U)) | (USARTx & 0xFFFF0000U);
}

// --- Frequencies derived from the registers (platform/src/ll_rcc.cpp) -------
#define LL_RCC_PERIPH_FREQUENCY_NO 0U  // source off or not ready

uint32_t LL_RCC_MSI_GetFrequency(void);  // the MSI range in force
uint32_t LL_RCC_GetSystemClockFreq(void);
uint32_t LL_RCC_GetHCLKClockFreq(uint32_t SYSCLK_Frequency);
uint32_t LL_RCC_GetPCLK1ClockFreq(uint32_t HCLK_Frequency);
uint32_t LL_RCC_GetPCLK2ClockFreq(uint32_t HCLK_Frequency);
// USARTxSource: LL_RCC_USART2_CLKSOURCE.
uint32_t LL_RCC_GetUSARTClockFreq(uint32_t USARTxSource);

namespace platform {
// USART2's kernel clock from the core clock the CMSIS way: HCLK is
// SystemCoreClock (which every clock set-up must keep true, as
// LL_SetSystemCoreClock does), SYSCLK and PCLK1 follow from the AHB and APB1
// prescalers. The same figure as LL_RCC_GetUSARTClockFreq whenever
// SystemCoreClock is right, without walking the oscillators and the PLL (a
// third of the USART set-up's code and a 48-byte table).
uint32_t usart2_kernel_clock(void);
}  // namespace platform
