// Serial peripheral interface (SPI1).
#pragma once

#include "platform/device.h"

constexpr uint32_t LL_SPI_FULL_DUPLEX = 0U;
constexpr uint32_t LL_SPI_SIMPLEX_RX = SPI_CR1_RXONLY;
constexpr uint32_t LL_SPI_HALF_DUPLEX_RX = SPI_CR1_BIDIMODE;
constexpr uint32_t LL_SPI_HALF_DUPLEX_TX = SPI_CR1_BIDIMODE | SPI_CR1_BIDIOE;

// Master mode keeps the internal slave select high, else the SPI would see
// itself deselected and fall back to slave (mode fault).
constexpr uint32_t LL_SPI_MODE_MASTER = SPI_CR1_MSTR | SPI_CR1_SSI;  // 0x104
constexpr uint32_t LL_SPI_MODE_SLAVE = 0U;

// DS field holds the frame size minus one.
constexpr uint32_t LL_SPI_DATAWIDTH_4BIT = 3U << SPI_CR2_DS_Pos;
constexpr uint32_t LL_SPI_DATAWIDTH_5BIT = 4U << SPI_CR2_DS_Pos;
constexpr uint32_t LL_SPI_DATAWIDTH_6BIT = 5U << SPI_CR2_DS_Pos;
constexpr uint32_t LL_SPI_DATAWIDTH_7BIT = 6U << SPI_CR2_DS_Pos;
constexpr uint32_t LL_SPI_DATAWIDTH_8BIT = 7U << SPI_CR2_DS_Pos;  // 0x700
constexpr uint32_t LL_SPI_DATAWIDTH_9BIT = 8U << SPI_CR2_DS_Pos;
constexpr uint32_t LL_SPI_DATAWIDTH_10BIT = 9U << SPI_CR2_DS_Pos;
constexpr uint32_t LL_SPI_DATAWIDTH_11BIT = 10U << SPI_CR2_DS_Pos;
constexpr uint32_t LL_SPI_DATAWIDTH_12BIT = 11U << SPI_CR2_DS_Pos;
constexpr uint32_t LL_SPI_DATAWIDTH_13BIT = 12U << SPI_CR2_DS_Pos;
constexpr uint32_t LL_SPI_DATAWIDTH_14BIT = 13U << SPI_CR2_DS_Pos;
constexpr uint32_t LL_SPI_DATAWIDTH_15BIT = 14U << SPI_CR2_DS_Pos;
constexpr uint32_t LL_SPI_DATAWIDTH_16BIT = 15U << SPI_CR2_DS_Pos;

constexpr uint32_t LL_SPI_POLARITY_LOW = 0U;
constexpr uint32_t LL_SPI_POLARITY_HIGH = SPI_CR1_CPOL;
constexpr uint32_t LL_SPI_PHASE_1EDGE = 0U;
constexpr uint32_t LL_SPI_PHASE_2EDGE = SPI_CR1_CPHA;

// NSS: software management in CR1, or the hardware output enable of CR2
// (carried in the upper half, CR2 bit << 16).
constexpr uint32_t LL_SPI_NSS_SOFT = SPI_CR1_SSM;  // 0x200
constexpr uint32_t LL_SPI_NSS_HARD_INPUT = 0U;
constexpr uint32_t LL_SPI_NSS_HARD_OUTPUT = SPI_CR2_SSOE << 16U;

constexpr uint32_t LL_SPI_BAUDRATEPRESCALER_DIV2 = 0U << SPI_CR1_BR_Pos;
constexpr uint32_t LL_SPI_BAUDRATEPRESCALER_DIV4 = 1U << SPI_CR1_BR_Pos;
constexpr uint32_t LL_SPI_BAUDRATEPRESCALER_DIV8 = 2U << SPI_CR1_BR_Pos;
constexpr uint32_t LL_SPI_BAUDRATEPRESCALER_DIV16 = 3U << SPI_CR1_BR_Pos;  // 0x18
constexpr uint32_t LL_SPI_BAUDRATEPRESCALER_DIV32 = 4U << SPI_CR1_BR_Pos;
constexpr uint32_t LL_SPI_BAUDRATEPRESCALER_DIV64 = 5U << SPI_CR1_BR_Pos;
constexpr uint32_t LL_SPI_BAUDRATEPRESCALER_DIV128 = 6U << SPI_CR1_BR_Pos;
constexpr uint32_t LL_SPI_BAUDRATEPRESCALER_DIV256 = 7U << SPI_CR1_BR_Pos;

constexpr uint32_t LL_SPI_MSB_FIRST = 0U;
constexpr uint32_t LL_SPI_LSB_FIRST = SPI_CR1_LSBFIRST;

constexpr uint32_t LL_SPI_CRCCALCULATION_DISABLE = 0U;
constexpr uint32_t LL_SPI_CRCCALCULATION_ENABLE = SPI_CR1_CRCEN;

// RXNE rises at half the FIFO (16 bits) or at a quarter (8 bits).
constexpr uint32_t LL_SPI_RX_FIFO_TH_HALF = 0U;
constexpr uint32_t LL_SPI_RX_FIFO_TH_QUARTER = SPI_CR2_FRXTH;  // 0x1000

constexpr uint32_t LL_SPI_PROTOCOL_MOTOROLA = 0U;
constexpr uint32_t LL_SPI_PROTOCOL_TI = SPI_CR2_FRF;

typedef struct {
  uint32_t TransferDirection;  // LL_SPI_FULL_DUPLEX, ...
  uint32_t Mode;               // LL_SPI_MODE_*
  uint32_t DataWidth;          // LL_SPI_DATAWIDTH_*
  uint32_t ClockPolarity;      // LL_SPI_POLARITY_*
  uint32_t ClockPhase;         // LL_SPI_PHASE_*
  uint32_t NSS;                // LL_SPI_NSS_*
  uint32_t BaudRate;           // LL_SPI_BAUDRATEPRESCALER_*
  uint32_t BitOrder;           // LL_SPI_*_FIRST
  uint32_t CRCCalculation;     // LL_SPI_CRCCALCULATION_*
  uint32_t CRCPoly;            // written only with CRC enabled
} LL_SPI_InitTypeDef;

static inline void LL_SPI_Enable(SPI_TypeDef *SPIx) { SPIx->CR1 |= SPI_CR1_SPE; }
static inline void LL_SPI_Disable(SPI_TypeDef *SPIx) { SPIx->CR1 &= ~SPI_CR1_SPE; }
static inline uint32_t LL_SPI_IsEnabled(SPI_TypeDef *SPIx) {
  return (SPIx->CR1 & SPI_CR1_SPE) == SPI_CR1_SPE ? 1U : 0U;
}
static inline void LL_SPI_SetStandard(SPI_TypeDef *SPIx, uint32_t Standard) {
  platform::modify(SPIx->CR2, SPI_CR2_FRF, Standard);
}
static inline void LL_SPI_DisableNSSPulseMgt(SPI_TypeDef *SPIx) { SPIx->CR2 &= ~SPI_CR2_NSSP; }
static inline void LL_SPI_EnableNSSPulseMgt(SPI_TypeDef *SPIx) { SPIx->CR2 |= SPI_CR2_NSSP; }
static inline void LL_SPI_SetRxFIFOThreshold(SPI_TypeDef *SPIx, uint32_t Threshold) {
  platform::modify(SPIx->CR2, SPI_CR2_FRXTH, Threshold);
}

static inline uint32_t LL_SPI_IsActiveFlag_RXNE(SPI_TypeDef *SPIx) {
  return (SPIx->SR & SPI_SR_RXNE) == SPI_SR_RXNE ? 1U : 0U;
}
static inline uint32_t LL_SPI_IsActiveFlag_TXE(SPI_TypeDef *SPIx) {
  return (SPIx->SR & SPI_SR_TXE) == SPI_SR_TXE ? 1U : 0U;
}
static inline uint32_t LL_SPI_IsActiveFlag_BSY(SPI_TypeDef *SPIx) {
  return (SPIx->SR & SPI_SR_BSY) == SPI_SR_BSY ? 1U : 0U;
}
static inline uint32_t LL_SPI_IsActiveFlag_OVR(SPI_TypeDef *SPIx) {
  return (SPIx->SR & SPI_SR_OVR) == SPI_SR_OVR ? 1U : 0U;
}

// The data register's access width is the number of frames: an 8-bit access
// moves one 8-bit frame, a 16-bit access would pack two.
static inline void LL_SPI_TransmitData8(SPI_TypeDef *SPIx, uint8_t TxData) {
  platform::write8(SPIx->DR, TxData);
}
static inline uint8_t LL_SPI_ReceiveData8(SPI_TypeDef *SPIx) { return platform::read8(SPIx->DR); }
static inline void LL_SPI_TransmitData16(SPI_TypeDef *SPIx, uint16_t TxData) {
  platform::write16(SPIx->DR, TxData);
}
static inline uint16_t LL_SPI_ReceiveData16(SPI_TypeDef *SPIx) {
  return platform::read16(SPIx->DR);
}

// Changes nothing and returns ERROR on an enabled SPI. Inline, as the other
// *_Init operations: a constant record folds to constant register writes.
__attribute__((always_inline)) static inline ErrorStatus LL_SPI_Init(
    SPI_TypeDef *SPIx, const LL_SPI_InitTypeDef *init) {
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
