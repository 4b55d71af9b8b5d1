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
  if (clock == LL_RCC_PERIPH_FREQUENCY_NO || init->BaudRate == 0U) return ERROR;
  const uint64_t clk = clock, baud = init->BaudRate;
  uint64_t brr;
  if (init->OverSampling == LL_USART_OVERSAMPLING_8) {
    const uint64_t div = (clk * 2U + baud / 2U) / baud;
    brr = (div & ~(uint64_t)0xFU) | ((div & 0xFU) >> 1U);
    if (div < 16U || div > 0xFFFFU) return ERROR;
  } else {
    brr = (clk + baud / 2U) / baud;
    if (brr < 16U || brr > 0xFFFFU) return ERROR;
  }
  USARTx->BRR = (uint32_t)brr;
  return SUCCESS;
}
