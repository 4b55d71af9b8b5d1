#include "platform/ll_spi.h"

ErrorStatus LL_SPI_Init(SPI_TypeDef *SPIx, const LL_SPI_InitTypeDef *init) {
  // The configuration bits are only writable while the SPI is disabled.
  if (LL_SPI_IsEnabled(SPIx) != 0U) return ERROR;

  platform::modify(
      SPIx->CR1,
      SPI_CR1_BIDIMODE | SPI_CR1_BIDIOE | SPI_CR1_RXONLY | SPI_CR1_MSTR | SPI_CR1_SSI |
          SPI_CR1_CPOL | SPI_CR1_CPHA | SPI_CR1_SSM | SPI_CR1_BR | SPI_CR1_LSBFIRST | SPI_CR1_CRCEN,
      init->TransferDirection | init->Mode | init->ClockPolarity | init->ClockPhase |
          (init->NSS & SPI_CR1_SSM) | init->BaudRate | init->BitOrder | init->CRCCalculation);
  // Frame size, and the NSS output enable carried in the upper half of NSS.
  platform::modify(SPIx->CR2, SPI_CR2_DS | SPI_CR2_SSOE,
                   init->DataWidth | ((init->NSS >> 16U) & SPI_CR2_SSOE));
  if (init->CRCCalculation == LL_SPI_CRCCALCULATION_ENABLE) {
    SPIx->CRCPR = init->CRCPoly;
  }
  return SUCCESS;
}
