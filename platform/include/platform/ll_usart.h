// Universal synchronous/asynchronous receiver-transmitter (USART2).
#pragma once

#include "platform/device.h"
#include "platform/ll_rcc.h"

constexpr uint32_t LL_USART_DATAWIDTH_7B = USART_CR1_M1;
constexpr uint32_t LL_USART_DATAWIDTH_8B = 0U;
constexpr uint32_t LL_USART_DATAWIDTH_9B = USART_CR1_M0;

constexpr uint32_t LL_USART_STOPBITS_0_5 = 1U << USART_CR2_STOP_Pos;
constexpr uint32_t LL_USART_STOPBITS_1 = 0U;
constexpr uint32_t LL_USART_STOPBITS_1_5 = 3U << USART_CR2_STOP_Pos;
constexpr uint32_t LL_USART_STOPBITS_2 = 2U << USART_CR2_STOP_Pos;

constexpr uint32_t LL_USART_PARITY_NONE = 0U;
constexpr uint32_t LL_USART_PARITY_EVEN = USART_CR1_PCE;
constexpr uint32_t LL_USART_PARITY_ODD = USART_CR1_PCE | USART_CR1_PS;

constexpr uint32_t LL_USART_DIRECTION_NONE = 0U;
constexpr uint32_t LL_USART_DIRECTION_RX = USART_CR1_RE;
constexpr uint32_t LL_USART_DIRECTION_TX = USART_CR1_TE;
constexpr uint32_t LL_USART_DIRECTION_TX_RX = USART_CR1_TE | USART_CR1_RE;  // 0xC

constexpr uint32_t LL_USART_HWCONTROL_NONE = 0U;
constexpr uint32_t LL_USART_HWCONTROL_RTS = USART_CR3_RTSE;
constexpr uint32_t LL_USART_HWCONTROL_CTS = USART_CR3_CTSE;
constexpr uint32_t LL_USART_HWCONTROL_RTS_CTS = USART_CR3_RTSE | USART_CR3_CTSE;

constexpr uint32_t LL_USART_OVERSAMPLING_16 = 0U;
constexpr uint32_t LL_USART_OVERSAMPLING_8 = USART_CR1_OVER8;

typedef struct {
  uint32_t BaudRate;             // bit/s
  uint32_t DataWidth;            // LL_USART_DATAWIDTH_*
  uint32_t StopBits;             // LL_USART_STOPBITS_*
  uint32_t Parity;               // LL_USART_PARITY_*
  uint32_t TransferDirection;    // LL_USART_DIRECTION_*
  uint32_t HardwareFlowControl;  // LL_USART_HWCONTROL_*
  uint32_t OverSampling;         // LL_USART_OVERSAMPLING_*
} LL_USART_InitTypeDef;

static inline void LL_USART_Enable(USART_TypeDef *USARTx) { USARTx->CR1 |= USART_CR1_UE; }
static inline void LL_USART_Disable(USART_TypeDef *USARTx) { USARTx->CR1 &= ~USART_CR1_UE; }
static inline uint32_t LL_USART_IsEnabled(USART_TypeDef *USARTx) {
  return (USARTx->CR1 & USART_CR1_UE) == USART_CR1_UE ? 1U : 0U;
}

// Plain asynchronous mode: no LIN, no clock output, no smartcard, IrDA or
// half-duplex.
static inline void LL_USART_ConfigAsyncMode(USART_TypeDef *USARTx) {
  USARTx->CR2 &= ~(USART_CR2_LINEN | USART_CR2_CLKEN);
  USARTx->CR3 &= ~(USART_CR3_SCEN | USART_CR3_IREN | USART_CR3_HDSEL);
}

static inline uint32_t LL_USART_IsActiveFlag_TXE(USART_TypeDef *USARTx) {
  return (USARTx->ISR & USART_ISR_TXE) == USART_ISR_TXE ? 1U : 0U;
}
static inline uint32_t LL_USART_IsActiveFlag_TC(USART_TypeDef *USARTx) {
  return (USARTx->ISR & USART_ISR_TC) == USART_ISR_TC ? 1U : 0U;
}
static inline uint32_t LL_USART_IsActiveFlag_RXNE(USART_TypeDef *USARTx) {
  return (USARTx->ISR & USART_ISR_RXNE) == USART_ISR_RXNE ? 1U : 0U;
}

static inline void LL_USART_TransmitData8(USART_TypeDef *USARTx, uint8_t Value) {
  USARTx->TDR = Value;
}
static inline uint8_t LL_USART_ReceiveData8(USART_TypeDef *USARTx) {
  return (uint8_t)(USARTx->RDR & 0xFFU);
}

namespace platform {
__attribute__((always_inline)) static inline uint32_t usart_kernel_clock(
    const USART_TypeDef *USARTx) {
  if (USARTx == USART2) return usart2_kernel_clock();
  return LL_RCC_PERIPH_FREQUENCY_NO;
}

}  // namespace platform

// The divider comes from the instance's kernel clock, derived from
// SystemCoreClock and the RCC prescalers and selection. Returns ERROR, changing nothing, on an
// enabled USART, and ERROR without writing BRR when the clock is off or the divider falls
// outside 16..0xFFFF (the rate cannot be made).
__attribute__((always_inline)) static inline ErrorStatus LL_USART_Init(
    USART_TypeDef *USARTx, const LL_USART_InitTypeDef *init) {
  // The frame format is only writable while the USART is disabled.
  if (LL_USART_IsEnabled(USARTx) != 0U) return ERROR;

  platform::modify(USARTx->CR1,
                   USART_CR1_M0 | USART_CR1_M1 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE |
                       USART_CR1_RE | USART_CR1_OVER8,
                   init->DataWidth | init->Parity | init->TransferDirection | init->OverSampling);
  platform::modify(USARTx->CR2, USART_CR2_STOP, init->StopBits);
  platform::modify(USARTx->CR3, USART_CR3_RTSE | USART_CR3_CTSE, init->HardwareFlowControl);

  const uint32_t clock = platform::usart_kernel_clock(USARTx);
  const uint32_t baud = init->BaudRate;
  // 32-bit arithmetic (no library division on the target): kernel clocks are
  // far below 2^30, which keeps 2 * clock in range.
  if (clock == LL_RCC_PERIPH_FREQUENCY_NO || clock > 0x3FFFFFFFU || baud == 0U) return ERROR;
  uint32_t brr;
  if (init->OverSampling == LL_USART_OVERSAMPLING_8) {
    const uint32_t div = (clock * 2U + baud / 2U) / baud;
    if (div < 16U || div > 0xFFFFU) return ERROR;
    // BRR[2:0] holds USARTDIV[3:0] >> 1, BRR[3] stays clear.
    brr = (div & 0xFFF0U) | ((div & 0x000FU) >> 1U);
  } else {
    brr = (clock + baud / 2U) / baud;
    if (brr < 16U || brr > 0xFFFFU) return ERROR;
  }
  USARTx->BRR = brr;
  return SUCCESS;
}
