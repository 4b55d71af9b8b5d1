// Radio link layer: transceiver bring-up and configuration, the transmitter's
// addressing, and the transmission of one packet with its console report.
#include "RadioFunctions.h"

#include <stdint.h>

#include "nrf24.h"
#include "usart.h"

// STATUS reads allowed while waiting for TX_DS or MAX_RT (one more than this).
// A build may shorten the budget (the fuzzer does, to reach time-outs).
#ifndef nRF24_WAIT_TIMEOUT
#define nRF24_WAIT_TIMEOUT ((uint32_t)0x000FFFFF)
#endif

uint8_t payload_length = 32;
nRF24_TXResult tx_result;

uint8_t addresses_TX[6][6] = {adr_TX_pipe0, adr_TX_pipe1, adr_TX_pipe2,
                              adr_TX_pipe3, adr_TX_pipe4, adr_TX_pipe5};

void Init_Transceiver(void) {
  nRF24_Init();
  nRF24_ClearIRQFlags();
  nRF24_SetPowerMode(nRF24_PWR_DOWN);
  Delay_ms(1);
  uint8_t check_OK = nRF24_Check();
  if (check_OK == 1) {
    UART_SendStr("The transceiver nRF24L01 is on-line.\r\n");
  } else {
    UART_SendStr("The transceiver nRF24L01 is not responding.\r\n");
  }
}

void Config_RF_channel(uint8_t channel_nb, uint8_t DataRate, uint8_t TX_Power) {
  nRF24_SetRFChannel(channel_nb);
  nRF24_SetDataRate(DataRate);
  nRF24_SetTXPower(TX_Power);
}

void Config_CRC(uint8_t CRC_On, uint8_t size_CRC) {
  uint8_t scheme_CRC = 0x00;
  if (CRC_On == CRC_Field_On) {
    scheme_CRC = (size_CRC == CRC_Field_1byte) ? 0x08 : 0x0C;
  }
  nRF24_SetCRCScheme(scheme_CRC);
}

void Config_PTX_adress(uint8_t Address_width, uint8_t Addr_Default, uint8_t num_data_pipe,
                       uint8_t autoAck_on) {
  uint8_t pipeAddrVar[5];
  uint8_t verif_RX0_Adr[5];
  uint8_t verif_TX_Adr[5];

  if ((Address_width >= 3) && (Address_width <= 5)) {
    nRF24_SetAddrWidth(Address_width);
  } else {
    nRF24_SetAddrWidth(5);
  }

  // Pipe 0 receives the acknowledgements, so it listens on the TX address.
  nRF24_SetRXPipe(nRF24_PIPE0, autoAck_on, payload_length);

  // Read back for inspection under a debugger; the value is not used.
  uint8_t reg = ReadReg(nRF24_REG_SETUP_AW);
  (void)reg;

  // Only six receiver pipes exist: there is no address to give any other.
  if (num_data_pipe > nRF24_PIPE5) {
    return;
  }

  const uint8_t *address;
  if (Addr_Default != 0) {
    address = addresses_TX[num_data_pipe];
  } else {
    // Reset addresses: pipe 0 E7E7E7E7E7, pipe n C2C2C2C2 then C1 + n.
    for (uint8_t i = 0; i < 4; i++) {
      pipeAddrVar[i] = (num_data_pipe == nRF24_PIPE0) ? 0xE7 : 0xC2;
    }
    pipeAddrVar[4] =
        (num_data_pipe == nRF24_PIPE0) ? 0xE7 : static_cast<uint8_t>(0xC1 + num_data_pipe);
    address = pipeAddrVar;
  }

  if (autoAck_on == nRF24_AA_ON) {
    nRF24_SetAddr(nRF24_PIPE0, address);
    nRF24_SetAddr(nRF24_PIPETX, address);
    ReadMBReg(nRF24_REG_RX_ADDR_P0, verif_RX0_Adr, 5);
    ReadMBReg(nRF24_REG_TX_ADDR, verif_TX_Adr, 5);
  } else {
    nRF24_SetAddr(nRF24_PIPETX, address);
  }
}

void Config_ESB_Protocol(uint8_t delay_retries, uint8_t count_retries) {
  for (uint8_t pipe = nRF24_PIPE0; pipe <= nRF24_PIPE5; pipe++) {
    nRF24_EnableAA(pipe);
  }
  nRF24_SetAutoRetr(delay_retries, count_retries);
}

void StopListen(void) { nRF24_CE_L(); }

nRF24_TXResult nRF24_TransmitPacket(const uint8_t *pBuf, uint8_t length) {
  // volatile: the budget is a count of polls, kept even when optimised.
  volatile uint32_t wait = nRF24_WAIT_TIMEOUT;
  uint8_t status;
  bool flagged = false;

  nRF24_CE_L();
  nRF24_WritePayload(pBuf, length);
  nRF24_CE_H();

  for (;;) {
    status = nRF24_GetStatus();
    if ((status & (nRF24_FLAG_TX_DS | nRF24_FLAG_MAX_RT)) != 0) {
      flagged = true;
      break;
    }
    if (wait == 0) {
      break;
    }
    wait = wait - 1;
  }

  nRF24_CE_L();

  if (!flagged) {
    // A payload left in the FIFO would go out as the next frame.
    nRF24_FlushTX();
    return nRF24_TX_TIMEOUT;
  }

  UART_SendStr("[");
  UART_SendHex8(status);
  UART_SendStr("] ");
  nRF24_ClearIRQFlags();

  if ((status & nRF24_FLAG_MAX_RT) != 0) {
    // The chip keeps an unacknowledged payload; drop it so that the next
    // frame is not preceded by this one.
    nRF24_FlushTX();
    return nRF24_TX_MAXRT;
  }
  return nRF24_TX_SUCCESS;
}

// Kept a function of its own: it is where one steps in a debugger to follow a
// frame, and link-time inlining would leave that step no frame to enter.
__attribute__((noinline)) void Transmit_Message(const uint8_t *Message, uint8_t longueur) {
  payload_length = longueur;
  UART_SendStr("Message a transmettre:>");
  UART_SendBufHex(reinterpret_cast<const char *>(Message), payload_length);
  UART_SendStr("<: ");
  tx_result = nRF24_TransmitPacket(Message, payload_length);
  switch (tx_result) {
    case nRF24_TX_SUCCESS:
      UART_SendStr("OK");
      break;
    case nRF24_TX_TIMEOUT:
      UART_SendStr("TIMEOUT");
      break;
    case nRF24_TX_MAXRT:
      UART_SendStr("MAX RETRANSMIT");
      break;
    default:
      UART_SendStr("ERROR");
      break;
  }
  UART_SendStr("\r\n");
}
