// nRF24L01+ driver. Every exchange is one SPI transaction framed by CSN; the
// driver keeps no copy of any register, so a field setter reads the register
// from the chip, changes its field and writes it back.
#include "nrf24.h"

#include <stdint.h>

// One register read: the value arrives while the NOP filler is sent.
static uint8_t nRF24_ReadReg(uint8_t reg) {
  nRF24_CSN_L();
  nRF24_LL_RW(reg & nRF24_MASK_REG_MAP);
  uint8_t value = nRF24_LL_RW(nRF24_CMD_NOP);
  nRF24_CSN_H();
  return value;
}

// A register write (reg below 0x20), or a command byte with or without data.
static void nRF24_WriteReg(uint8_t reg, uint8_t value) {
  nRF24_CSN_L();
  if (reg < nRF24_CMD_W_REGISTER) {
    nRF24_LL_RW(nRF24_CMD_W_REGISTER | (reg & nRF24_MASK_REG_MAP));
    nRF24_LL_RW(value);
  } else {
    nRF24_LL_RW(reg);
    // These commands take no data byte: one more would be taken as garbage.
    if ((reg != nRF24_CMD_FLUSH_TX) && (reg != nRF24_CMD_FLUSH_RX) &&
        (reg != nRF24_CMD_REUSE_TX_PL) && (reg != nRF24_CMD_NOP)) {
      nRF24_LL_RW(value);
    }
  }
  nRF24_CSN_H();
}

// reg is the complete command byte (a register address is its own read command).
static void nRF24_ReadMBReg(uint8_t reg, uint8_t *pBuf, uint8_t count) {
  nRF24_CSN_L();
  nRF24_LL_RW(reg);
  for (uint8_t i = 0; i < count; i++) {
    pBuf[i] = nRF24_LL_RW(nRF24_CMD_NOP);
  }
  nRF24_CSN_H();
}

// reg is the complete command byte (W_REGISTER | address, or W_TX_PAYLOAD).
// Out of line (as nRF24_SetAddr): the presence test and every frame share one
// copy, where link-time inlining would put one in each of their callers.
__attribute__((noinline)) static void nRF24_WriteMBReg(uint8_t reg, const uint8_t *pBuf,
                                                       uint8_t count) {
  nRF24_CSN_L();
  nRF24_LL_RW(reg);
  for (uint8_t i = 0; i < count; i++) {
    nRF24_LL_RW(pBuf[i]);
  }
  nRF24_CSN_H();
}

// A field update: the register is read from the chip, the field changed and
// written back (the driver keeps no copy of any register).
static void nRF24_UpdateReg(uint8_t reg, uint8_t clear, uint8_t set) {
  nRF24_WriteReg(reg, static_cast<uint8_t>((nRF24_ReadReg(reg) & ~clear) | set));
}

uint8_t ReadReg(uint8_t reg) { return nRF24_ReadReg(reg); }

void ReadMBReg(uint8_t reg, uint8_t *pBuf, uint8_t count) { nRF24_ReadMBReg(reg, pBuf, count); }

// The chip's reset values, written in this order: a table walk is a third of
// the code of sixteen calls.
static const uint8_t nRF24_INIT_WRITES[][2] = {
    {nRF24_REG_CONFIG, 0x08},   {nRF24_REG_EN_AA, 0x3F},      {nRF24_REG_EN_RXADDR, 0x03},
    {nRF24_REG_SETUP_AW, 0x03}, {nRF24_REG_SETUP_RETR, 0x03}, {nRF24_REG_RF_CH, 0x02},
    {nRF24_REG_RF_SETUP, 0x0E}, {nRF24_REG_STATUS, 0x00},     {nRF24_REG_RX_PW_P0, 0x00},
    {nRF24_REG_RX_PW_P1, 0x00}, {nRF24_REG_RX_PW_P2, 0x00},   {nRF24_REG_RX_PW_P3, 0x00},
    {nRF24_REG_RX_PW_P4, 0x00}, {nRF24_REG_RX_PW_P5, 0x00},   {nRF24_REG_DYNPD, 0x00},
    {nRF24_REG_FEATURE, 0x00},
};

void nRF24_Init(void) {
  for (const auto &write : nRF24_INIT_WRITES) {
    nRF24_WriteReg(write[0], write[1]);
  }
  nRF24_FlushRX();
  nRF24_FlushTX();
  nRF24_ClearIRQFlags();
  nRF24_CSN_H();
}

uint8_t nRF24_Check(void) {
  uint8_t rxbuf[5];
  nRF24_WriteMBReg(nRF24_CMD_W_REGISTER | nRF24_REG_TX_ADDR, nRF24_TEST_ADDR, 5);
  nRF24_ReadMBReg(nRF24_REG_TX_ADDR, rxbuf, 5);
  for (uint8_t i = 0; i < 5; i++) {
    if (rxbuf[i] != nRF24_TEST_ADDR[i]) {
      return 0;
    }
  }
  return 1;
}

void nRF24_SetPowerMode(uint8_t mode) {
  nRF24_UpdateReg(nRF24_REG_CONFIG, nRF24_CONFIG_PWR_UP,
                  mode == nRF24_PWR_UP ? nRF24_CONFIG_PWR_UP : 0);
}

void nRF24_SetOperationalMode(uint8_t mode) {
  nRF24_UpdateReg(nRF24_REG_CONFIG, nRF24_CONFIG_PRIM_RX, mode & nRF24_CONFIG_PRIM_RX);
}

void nRF24_SetCRCScheme(uint8_t scheme) {
  nRF24_UpdateReg(nRF24_REG_CONFIG, nRF24_MASK_CRC, scheme & nRF24_MASK_CRC);
}

void nRF24_SetRFChannel(uint8_t channel) { nRF24_WriteReg(nRF24_REG_RF_CH, channel); }

void nRF24_SetAutoRetr(uint8_t ard, uint8_t arc) {
  nRF24_WriteReg(nRF24_REG_SETUP_RETR,
                 static_cast<uint8_t>((ard << 4) | (arc & nRF24_MASK_RETR_ARC)));
}

void nRF24_SetAddrWidth(uint8_t addr_width) {
  nRF24_WriteReg(nRF24_REG_SETUP_AW, static_cast<uint8_t>(addr_width - 2));
}

__attribute__((noinline)) void nRF24_SetAddr(uint8_t pipe, const uint8_t *addr) {
  switch (pipe) {
    case nRF24_PIPE0:
    case nRF24_PIPE1:
    case nRF24_PIPETX: {
      // Index of the address's last byte, from the width the chip holds now.
      uint8_t addr_width = static_cast<uint8_t>(nRF24_ReadReg(nRF24_REG_SETUP_AW) + 1);
      // A corrupt SETUP_AW (illegal code 0 or a floating MISO) must not send
      // more than five bytes, nor read past a five-byte address buffer.
      if (addr_width > 4) {
        addr_width = 4;
      }
      nRF24_CSN_L();
      nRF24_LL_RW(nRF24_CMD_W_REGISTER | nRF24_ADDR_REGS[pipe]);
      // The chip takes multi-byte registers least significant byte first.
      for (;;) {
        nRF24_LL_RW(addr[addr_width]);
        if (addr_width == 0) {
          break;
        }
        addr_width--;
      }
      nRF24_CSN_H();
      break;
    }
    case nRF24_PIPE2:
    case nRF24_PIPE3:
    case nRF24_PIPE4:
    case nRF24_PIPE5:
      // Pipes 2 to 5 hold only their least significant address byte.
      nRF24_WriteReg(nRF24_ADDR_REGS[pipe], addr[0]);
      break;
    default:
      break;
  }
}

void nRF24_SetTXPower(uint8_t tx_pwr) {
  nRF24_UpdateReg(nRF24_REG_RF_SETUP, nRF24_MASK_RF_PWR, tx_pwr);
}

void nRF24_SetDataRate(uint8_t data_rate) {
  nRF24_UpdateReg(nRF24_REG_RF_SETUP, nRF24_MASK_DATARATE, data_rate);
}

void nRF24_SetRXPipe(uint8_t pipe, uint8_t aa_state, uint8_t payload_len) {
  // The chip has six pipes: a larger number has no register and no bit.
  if (pipe > nRF24_PIPE5) {
    return;
  }
  const uint8_t bit = static_cast<uint8_t>(1U << pipe);
  nRF24_UpdateReg(nRF24_REG_EN_RXADDR, static_cast<uint8_t>(~nRF24_MASK_EN_RX), bit);

  nRF24_WriteReg(nRF24_RX_PW_PIPE[pipe], payload_len & nRF24_MASK_RX_PW);

  nRF24_UpdateReg(nRF24_REG_EN_AA, bit, aa_state == nRF24_AA_ON ? bit : 0);
}

void nRF24_EnableAA(uint8_t pipe) {
  if (pipe > nRF24_PIPE5) {
    return;
  }
  nRF24_UpdateReg(nRF24_REG_EN_AA, 0, static_cast<uint8_t>(1U << pipe));
}

uint8_t nRF24_GetStatus(void) { return nRF24_ReadReg(nRF24_REG_STATUS); }

void nRF24_FlushTX(void) { nRF24_WriteReg(nRF24_CMD_FLUSH_TX, nRF24_CMD_NOP); }

void nRF24_FlushRX(void) { nRF24_WriteReg(nRF24_CMD_FLUSH_RX, nRF24_CMD_NOP); }

void nRF24_ClearIRQFlags(void) {
  // The flags clear when written with 1; the other bits go back as read.
  nRF24_UpdateReg(nRF24_REG_STATUS, 0, nRF24_MASK_STATUS_IRQ);
}

void nRF24_WritePayload(const uint8_t *pBuf, uint8_t length) {
  nRF24_WriteMBReg(nRF24_CMD_W_TX_PAYLOAD, pBuf, length);
}
