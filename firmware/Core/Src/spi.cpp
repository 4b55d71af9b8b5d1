// SPI1: master, mode 0, 8-bit frames, MSB first, software CSN, PCLK2 / 16
// (5 MHz at 80 MHz). Left disabled: the driver enables it before each byte.
#include "spi.h"

#include "gpio.h"
#include "platform/ll.h"

// Enables the GPIOA clock itself, so it does not rely on GPIO_init having run.
void SPI1_Init(void) {
  LL_SPI_InitTypeDef SPI_InitStruct = {};
  LL_GPIO_InitTypeDef GPIO_InitStruct = {};

  LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_SPI1);
  LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOA);

  GPIO_InitStruct.Pin = SPI1_SCK_Pin | SPI1_MISO_Pin | SPI1_MOSI_Pin;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_ALTERNATE;
  GPIO_InitStruct.Speed = LL_GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.OutputType = LL_GPIO_OUTPUT_PUSHPULL;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  // Alternate function 5 connects PA5, PA6 and PA7 to SPI1.
  GPIO_InitStruct.Alternate = LL_GPIO_AF_5;
  LL_GPIO_Init(GPIOA, &GPIO_InitStruct);

  SPI_InitStruct.TransferDirection = LL_SPI_FULL_DUPLEX;
  SPI_InitStruct.Mode = LL_SPI_MODE_MASTER;
  SPI_InitStruct.DataWidth = LL_SPI_DATAWIDTH_8BIT;
  // Mode 0 (clock idle low, data sampled on the first edge) is the transceiver's SPI mode.
  SPI_InitStruct.ClockPolarity = LL_SPI_POLARITY_LOW;
  SPI_InitStruct.ClockPhase = LL_SPI_PHASE_1EDGE;
  // CSN is a plain output, driven low and high by the driver around each transaction.
  SPI_InitStruct.NSS = LL_SPI_NSS_SOFT;
  SPI_InitStruct.BaudRate = LL_SPI_BAUDRATEPRESCALER_DIV16;
  SPI_InitStruct.BitOrder = LL_SPI_MSB_FIRST;
  SPI_InitStruct.CRCCalculation = LL_SPI_CRCCALCULATION_DISABLE;
  SPI_InitStruct.CRCPoly = 7;
  LL_SPI_Init(SPI1, &SPI_InitStruct);
  LL_SPI_SetStandard(SPI1, LL_SPI_PROTOCOL_MOTOROLA);
  // No NSS pulse between frames, so a multi-byte transaction stays one uninterrupted exchange.
  LL_SPI_DisableNSSPulseMgt(SPI1);
}
