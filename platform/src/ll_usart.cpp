#include "platform/ll_usart.h"

#include "platform/ll_rcc.h"

namespace {

uint32_t kernel_clock(const USART_TypeDef *USARTx) {
  if (USARTx == USART2) return LL_RCC_GetUSARTClockFreq(LL_RCC_USART2_CLKSOURCE);
  return LL_RCC_PERIPH_FREQUENCY_NO;
}

}  // namespace

ErrorStatus LL_USART_Init(USART_TypeDef *USARTx, const LL_USART_InitTypeDef *init) {
  // The frame format is only writable while the USART is disabled.
  if (LL_USART_IsEnabled(USARTx) != 0U) return ERROR;

  platform::modify(USARTx->CR1,
                   USART_CR1_M0 | USART_CR1_M1 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE |
                       USART_CR1_RE | USART_CR1_OVER8,
                   init->DataWidth | init->Parity | init->TransferDirection | init->OverSampling);
  platform::modify(USARTx->CR2, USART_CR2_STOP, init->StopBits);
  platform::modify(USARTx->CR3, USART_CR3_RTSE | USART_CR3_CTSE, init->HardwareFlowControl);

  const uint32_t clock = kernel_clock(USARTx);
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
