// nRF24L01+ driver: register map, command set, field masks, enumerations and
// the device operations. Register and command values are those of the Nordic
// Semiconductor nRF24L01+ product specification.
#pragma once

#include <stdint.h>

#include "RadioFunctions.h"

// Commands: the first byte of every SPI transaction with the transceiver.
#define nRF24_CMD_R_REGISTER ((uint8_t)0x00)  // OR-ed with a 5-bit register address
#define nRF24_CMD_W_REGISTER ((uint8_t)0x20)  // OR-ed with a 5-bit register address
#define nRF24_CMD_ACTIVATE ((uint8_t)0x50)
#define nRF24_CMD_LOCK_UNLOCK ((uint8_t)0x50)
#define nRF24_CMD_R_RX_PL_WID ((uint8_t)0x60)
#define nRF24_CMD_R_RX_PAYLOAD ((uint8_t)0x61)
#define nRF24_CMD_W_TX_PAYLOAD ((uint8_t)0xA0)
#define nRF24_CMD_W_ACK_PAYLOAD ((uint8_t)0xA8)
#define nRF24_CMD_W_TX_PAYLOAD_NOACK ((uint8_t)0xB0)
#define nRF24_CMD_FLUSH_TX ((uint8_t)0xE1)
#define nRF24_CMD_FLUSH_RX ((uint8_t)0xE2)
#define nRF24_CMD_REUSE_TX_PL ((uint8_t)0xE3)
#define nRF24_CMD_NOP ((uint8_t)0xFF)

// Register map (5-bit addresses).
#define nRF24_REG_CONFIG ((uint8_t)0x00)
#define nRF24_REG_EN_AA ((uint8_t)0x01)
#define nRF24_REG_EN_RXADDR ((uint8_t)0x02)
#define nRF24_REG_SETUP_AW ((uint8_t)0x03)
#define nRF24_REG_SETUP_RETR ((uint8_t)0x04)
#define nRF24_REG_RF_CH ((uint8_t)0x05)
#define nRF24_REG_RF_SETUP ((uint8_t)0x06)
#define nRF24_REG_STATUS ((uint8_t)0x07)
#define nRF24_REG_OBSERVE_TX ((uint8_t)0x08)
#define nRF24_REG_RPD ((uint8_t)0x09)
#define nRF24_REG_RX_ADDR_P0 ((uint8_t)0x0A)
#define nRF24_REG_RX_ADDR_P1 ((uint8_t)0x0B)
#define nRF24_REG_RX_ADDR_P2 ((uint8_t)0x0C)
#define nRF24_REG_RX_ADDR_P3 ((uint8_t)0x0D)
#define nRF24_REG_RX_ADDR_P4 ((uint8_t)0x0E)
#define nRF24_REG_RX_ADDR_P5 ((uint8_t)0x0F)
#define nRF24_REG_TX_ADDR ((uint8_t)0x10)
#define nRF24_REG_RX_PW_P0 ((uint8_t)0x11)
#define nRF24_REG_RX_PW_P1 ((uint8_t)0x12)
#define nRF24_REG_RX_PW_P2 ((uint8_t)0x13)
#define nRF24_REG_RX_PW_P3 ((uint8_t)0x14)
#define nRF24_REG_RX_PW_P4 ((uint8_t)0x15)
#define nRF24_REG_RX_PW_P5 ((uint8_t)0x16)
#define nRF24_REG_FIFO_STATUS ((uint8_t)0x17)
#define nRF24_REG_DYNPD ((uint8_t)0x1C)
#define nRF24_REG_FEATURE ((uint8_t)0x1D)

// Bits and fields.
#define nRF24_CONFIG_PRIM_RX ((uint8_t)0x01)      // CONFIG: 1 primary receiver, 0 transmitter
#define nRF24_CONFIG_PWR_UP ((uint8_t)0x02)       // CONFIG: powered up
#define nRF24_MASK_CRC ((uint8_t)0x0C)            // CONFIG: EN_CRC and CRCO
#define nRF24_FLAG_RX_DR ((uint8_t)0x40)          // STATUS: data received
#define nRF24_FLAG_TX_DS ((uint8_t)0x20)          // STATUS: data sent
#define nRF24_FLAG_MAX_RT ((uint8_t)0x10)         // STATUS: retransmissions exhausted
#define nRF24_MASK_STATUS_IRQ ((uint8_t)0x70)     // STATUS: the three flags
#define nRF24_MASK_RX_P_NO ((uint8_t)0x0E)        // STATUS: pipe of the received payload
#define nRF24_MASK_RF_PWR ((uint8_t)0x06)         // RF_SETUP: TX power
#define nRF24_MASK_DATARATE ((uint8_t)0x28)       // RF_SETUP: RF_DR_LOW and RF_DR_HIGH
#define nRF24_MASK_EN_RX ((uint8_t)0x3F)          // EN_RXADDR: pipes 0 to 5
#define nRF24_MASK_RX_PW ((uint8_t)0x3F)          // RX_PW_Px: payload width
#define nRF24_MASK_RETR_ARD ((uint8_t)0xF0)       // SETUP_RETR: delay
#define nRF24_MASK_RETR_ARC ((uint8_t)0x0F)       // SETUP_RETR: count
#define nRF24_MASK_RXFIFO ((uint8_t)0x03)         // FIFO_STATUS: RX FIFO
#define nRF24_MASK_TXFIFO ((uint8_t)0x30)         // FIFO_STATUS: TX FIFO
#define nRF24_MASK_PLOS_CNT ((uint8_t)0xF0)       // OBSERVE_TX: lost packets
#define nRF24_MASK_ARC_CNT ((uint8_t)0x0F)        // OBSERVE_TX: retransmissions
#define nRF24_FEATURE_EN_DYN_ACK ((uint8_t)0x01)  // FEATURE
#define nRF24_FEATURE_EN_ACK_PAY ((uint8_t)0x02)  // FEATURE
#define nRF24_FEATURE_EN_DPL ((uint8_t)0x04)      // FEATURE
#define nRF24_MASK_REG_MAP ((uint8_t)0x1F)        // register field of R/W_REGISTER

// Address register of each pipe, indexed by pipe number; index 6 is TX_ADDR.
static const uint8_t nRF24_ADDR_REGS[7] = {
    nRF24_REG_RX_ADDR_P0, nRF24_REG_RX_ADDR_P1, nRF24_REG_RX_ADDR_P2, nRF24_REG_RX_ADDR_P3,
    nRF24_REG_RX_ADDR_P4, nRF24_REG_RX_ADDR_P5, nRF24_REG_TX_ADDR};

// Static payload width register of each pipe, indexed by pipe number.
static const uint8_t nRF24_RX_PW_PIPE[6] = {nRF24_REG_RX_PW_P0, nRF24_REG_RX_PW_P1,
                                            nRF24_REG_RX_PW_P2, nRF24_REG_RX_PW_P3,
                                            nRF24_REG_RX_PW_P4, nRF24_REG_RX_PW_P5};

// Written to TX_ADDR and read back to tell whether the chip answers (the
// terminating NUL is never sent).
static const uint8_t nRF24_TEST_ADDR[] = "nRF24";

// Enumerators are the register bits already in place, so setters OR them in.
enum {
  nRF24_PWR_UP = 0x02,
  nRF24_PWR_DOWN = 0x00,
};

enum {
  nRF24_MODE_RX = 0x01,
  nRF24_MODE_TX = 0x00,
};

enum {
  nRF24_DR_250kbps = 0x20,
  nRF24_DR_1Mbps = 0x00,
  nRF24_DR_2Mbps = 0x08,
};

enum {
  nRF24_TXPWR_18dBm = 0x00,
  nRF24_TXPWR_12dBm = 0x02,
  nRF24_TXPWR_6dBm = 0x04,
  nRF24_TXPWR_0dBm = 0x06,
};

// Auto-retransmit delay code n: (n + 1) x 250 us; unshifted.
enum {
  nRF24_ARD_NONE = 0x00,
  nRF24_ARD_250us = 0x00,
  nRF24_ARD_500us = 0x01,
  nRF24_ARD_750us = 0x02,
  nRF24_ARD_1000us = 0x03,
  nRF24_ARD_1250us = 0x04,
  nRF24_ARD_1500us = 0x05,
  nRF24_ARD_1750us = 0x06,
  nRF24_ARD_2000us = 0x07,
  nRF24_ARD_2250us = 0x08,
  nRF24_ARD_2500us = 0x09,
  nRF24_ARD_2750us = 0x0A,
  nRF24_ARD_3000us = 0x0B,
  nRF24_ARD_3250us = 0x0C,
  nRF24_ARD_3500us = 0x0D,
  nRF24_ARD_3750us = 0x0E,
  nRF24_ARD_4000us = 0x0F,
};

enum {
  nRF24_PIPE0 = 0x00,
  nRF24_PIPE1 = 0x01,
  nRF24_PIPE2 = 0x02,
  nRF24_PIPE3 = 0x03,
  nRF24_PIPE4 = 0x04,
  nRF24_PIPE5 = 0x05,
  nRF24_PIPETX = 0x06,  // selects TX_ADDR in nRF24_ADDR_REGS
};

enum {
  nRF24_AA_OFF = 0x00,
  nRF24_AA_ON = 0x01,
};

// Receiving is CE high in PRX mode; the transmitter only ever uses CE low.
#define nRF24_RX_ON() nRF24_CE_H()
#define nRF24_RX_OFF() nRF24_CE_L()

// Read access for other modules; they change registers only through the
// operations below.
uint8_t ReadReg(uint8_t reg);
void ReadMBReg(uint8_t reg, uint8_t *pBuf, uint8_t count);

void nRF24_Init(void);
uint8_t nRF24_Check(void);
void nRF24_SetPowerMode(uint8_t mode);
void nRF24_SetOperationalMode(uint8_t mode);
void nRF24_SetCRCScheme(uint8_t scheme);
void nRF24_SetRFChannel(uint8_t channel);
void nRF24_SetAutoRetr(uint8_t ard, uint8_t arc);
void nRF24_SetAddrWidth(uint8_t addr_width);
void nRF24_SetAddr(uint8_t pipe, const uint8_t *addr);
void nRF24_SetTXPower(uint8_t tx_pwr);
void nRF24_SetDataRate(uint8_t data_rate);
void nRF24_SetRXPipe(uint8_t pipe, uint8_t aa_state, uint8_t payload_len);
void nRF24_EnableAA(uint8_t pipe);
uint8_t nRF24_GetStatus(void);
void nRF24_FlushTX(void);
void nRF24_FlushRX(void);
void nRF24_ClearIRQFlags(void);
void nRF24_WritePayload(const uint8_t *pBuf, uint8_t length);
