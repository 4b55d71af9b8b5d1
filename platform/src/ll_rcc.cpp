// Clock frequencies as the RCC registers configure them, so that dividers
// (USART baud rate) come out right whatever the clock set-up was.
#include "platform/ll_rcc.h"

namespace {

// MSI ranges 0..11 in Hz.
constexpr uint32_t kMsiRange[12] = {100000U,  200000U,  400000U,   800000U,   1000000U,  2000000U,
                                    4000000U, 8000000U, 16000000U, 24000000U, 32000000U, 48000000U};

uint32_t pll_input_frequency(uint32_t source) {
  switch (source) {
    case LL_RCC_PLLSOURCE_MSI:
      return LL_RCC_MSI_GetFrequency();
    case LL_RCC_PLLSOURCE_HSI:
      return HSI_VALUE;
    case LL_RCC_PLLSOURCE_HSE:
      return HSE_VALUE;
    default:
      return LL_RCC_PERIPH_FREQUENCY_NO;
  }
}

// SYSCLK from the PLL's R output: input / M * N / R.
uint32_t pll_r_frequency() {
  const uint32_t cfg = RCC->PLLCFGR;
  const uint32_t input = pll_input_frequency(cfg & RCC_PLLCFGR_PLLSRC_Msk);
  const uint32_t m = ((cfg & RCC_PLLCFGR_PLLM_Msk) >> RCC_PLLCFGR_PLLM_Pos) + 1U;
  const uint32_t n = (cfg & RCC_PLLCFGR_PLLN_Msk) >> RCC_PLLCFGR_PLLN_Pos;
  const uint32_t r = (((cfg & RCC_PLLCFGR_PLLR_Msk) >> RCC_PLLCFGR_PLLR_Pos) + 1U) * 2U;
  // The product can exceed 32 bits only outside the VCO's range (at most
  // 344 MHz); such a set-up gives no usable clock.
  const uint64_t vco = (uint64_t)(input / m) * n;
  if (vco > 0xFFFFFFFFU) return LL_RCC_PERIPH_FREQUENCY_NO;
  return (uint32_t)vco / r;
}

}  // namespace

uint32_t LL_RCC_MSI_GetFrequency(void) {
  const uint32_t cr = RCC->CR;
  uint32_t range;
  if ((cr & RCC_CR_MSIRGSEL) != 0U) {
    range = (cr & RCC_CR_MSIRANGE_Msk) >> RCC_CR_MSIRANGE_Pos;
  } else {
    // Until MSIRGSEL is set the range after standby (RCC_CSR) applies.
    range = (RCC->CSR & RCC_CSR_MSISRANGE_Msk) >> RCC_CSR_MSISRANGE_Pos;
  }
  return range < 12U ? kMsiRange[range] : LL_RCC_PERIPH_FREQUENCY_NO;
}

uint32_t LL_RCC_GetSystemClockFreq(void) {
  switch (LL_RCC_GetSysClkSource()) {
    case LL_RCC_SYS_CLKSOURCE_STATUS_MSI:
      return LL_RCC_MSI_GetFrequency();
    case LL_RCC_SYS_CLKSOURCE_STATUS_HSI:
      return HSI_VALUE;
    case LL_RCC_SYS_CLKSOURCE_STATUS_HSE:
      return HSE_VALUE;
    default:
      return pll_r_frequency();
  }
}

namespace {
// HPRE 0xxx: /1; 1000..1011: /2../16; 1100..1111: /64../512 (no /32).
uint32_t ahb_shift() {
  const uint32_t hpre = (RCC->CFGR & RCC_CFGR_HPRE_Msk) >> RCC_CFGR_HPRE_Pos;
  if (hpre < 8U) return 0U;
  return hpre < 12U ? hpre - 7U : hpre - 6U;
}
}  // namespace

uint32_t LL_RCC_GetHCLKClockFreq(uint32_t SYSCLK_Frequency) {
  return SYSCLK_Frequency >> ahb_shift();
}

namespace {
// PPRE 0xx: /1; 100..111: /2../16.
uint32_t apb_frequency(uint32_t hclk, uint32_t ppre) {
  return ppre < 4U ? hclk : hclk >> (ppre - 3U);
}
}  // namespace

uint32_t LL_RCC_GetPCLK1ClockFreq(uint32_t HCLK_Frequency) {
  return apb_frequency(HCLK_Frequency, (RCC->CFGR & RCC_CFGR_PPRE1_Msk) >> RCC_CFGR_PPRE1_Pos);
}

uint32_t LL_RCC_GetPCLK2ClockFreq(uint32_t HCLK_Frequency) {
  return apb_frequency(HCLK_Frequency, (RCC->CFGR & RCC_CFGR_PPRE2_Msk) >> RCC_CFGR_PPRE2_Pos);
}

uint32_t LL_RCC_GetUSARTClockFreq(uint32_t USARTxSource) {
  if (USARTxSource != LL_RCC_USART2_CLKSOURCE) return LL_RCC_PERIPH_FREQUENCY_NO;
  const uint32_t sysclk = LL_RCC_GetSystemClockFreq();
  switch (LL_RCC_GetUSARTClockSource(USARTxSource)) {
    case LL_RCC_USART2_CLKSOURCE_SYSCLK:
      return sysclk;
    case LL_RCC_USART2_CLKSOURCE_HSI:
      return (RCC->CR & RCC_CR_HSIRDY) != 0U ? HSI_VALUE : LL_RCC_PERIPH_FREQUENCY_NO;
    case LL_RCC_USART2_CLKSOURCE_LSE:
      return (RCC->BDCR & RCC_BDCR_LSERDY) != 0U ? LSE_VALUE : LL_RCC_PERIPH_FREQUENCY_NO;
    default:
      return LL_RCC_GetPCLK1ClockFreq(LL_RCC_GetHCLKClockFreq(sysclk));
  }
}

// The core clock in Hz (HCLK); defined by the firmware's system module.
extern "C" uint32_t SystemCoreClock;

namespace platform {

uint32_t usart2_kernel_clock(void) {
  const uint32_t hclk = SystemCoreClock;
  switch (LL_RCC_GetUSARTClockSource(LL_RCC_USART2_CLKSOURCE)) {
    case LL_RCC_USART2_CLKSOURCE_SYSCLK:
      return hclk << ahb_shift();
    case LL_RCC_USART2_CLKSOURCE_HSI:
      return (RCC->CR & RCC_CR_HSIRDY) != 0U ? HSI_VALUE : LL_RCC_PERIPH_FREQUENCY_NO;
    case LL_RCC_USART2_CLKSOURCE_LSE:
      return (RCC->BDCR & RCC_BDCR_LSERDY) != 0U ? LSE_VALUE : LL_RCC_PERIPH_FREQUENCY_NO;
    default:
      return apb_frequency(hclk, (RCC->CFGR & RCC_CFGR_PPRE1_Msk) >> RCC_CFGR_PPRE1_Pos);
  }
}

}  // namespace platform
