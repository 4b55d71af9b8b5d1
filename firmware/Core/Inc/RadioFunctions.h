// Radio link layer: the transmitter-side use of the nRF24L01+, plus the small
// line and byte helpers that the driver and the application share.
//
// The helpers are static inline on purpose: each module that includes this
// header gets its own copy, and unused copies raise no warning.
#pragma once

#include <stdint.h>

#include "gpio.h"
#include "platform/ll.h"

// The SPI instance wired to the transceiver.
#define NRF_SPI SPI1

// Values of Config_CRC's arguments.
#define CRC_Field_Off 0
#define CRC_Field_On 1
#define CRC_Field_1byte 0
#define CRC_Field_2byte 1

// Address source for Config_PTX_adress.
#define Default_pipe_address 0  // the chip's reset address of the pipe
#define Custom_pipe_address 1   // the row of addresses_TX

// Custom address of each receiver pipe, most significant byte first.
#define adr_TX_pipe0 "PIPE0"
#define adr_TX_pipe1 "PIPE1"
#define adr_TX_pipe2 "PIPE2"
#define adr_TX_pipe3 "PIPE3"
#define adr_TX_pipe4 "PIPE4"
#define adr_TX_pipe5 "PIPE5"

// Outcome of one transmission.
typedef enum : uint8_t {
  nRF24_TX_ERROR = 0,    // nothing sent yet; never returned by nRF24_TransmitPacket
  nRF24_TX_SUCCESS = 1,  // TX_DS
  nRF24_TX_TIMEOUT = 2,  // poll budget used up without TX_DS or MAX_RT
  nRF24_TX_MAXRT = 3,    // MAX_RT
} nRF24_TXResult;

// Payload width in bytes: the length of the last message sent, and the width
// given to receive pipe 0 at boot.
extern uint8_t payload_length;
extern nRF24_TXResult tx_result;
extern uint8_t addresses_TX[6][6];

static inline void nRF24_CE_L(void) { LL_GPIO_ResetOutputPin(nRF_CE_GPIO_Port, nRF_CE_Pin); }
static inline void nRF24_CE_H(void) { LL_GPIO_SetOutputPin(nRF_CE_GPIO_Port, nRF_CE_Pin); }
static inline void nRF24_CSN_L(void) { LL_GPIO_ResetOutputPin(nRF_CSN_GPIO_Port, nRF_CSN_Pin); }
static inline void nRF24_CSN_H(void) { LL_GPIO_SetOutputPin(nRF_CSN_GPIO_Port, nRF_CSN_Pin); }

// Exchanges one byte on the transceiver's SPI link; CSN is the caller's.
static inline uint8_t nRF24_LL_RW(uint8_t data) {
  // The RXNE flag must rise after every 8-bit frame; the peripheral's default
  // threshold waits for 16 bits. Enabling here spares a separate start-up step.
  LL_SPI_SetRxFIFOThreshold(NRF_SPI, LL_SPI_RX_FIFO_TH_QUARTER);
  LL_SPI_Enable(NRF_SPI);
  while (LL_SPI_IsActiveFlag_BSY(NRF_SPI) != 0) {
    platform::spin_wait();
  }
  while (LL_SPI_IsActiveFlag_TXE(NRF_SPI) == 0) {
    platform::spin_wait();
  }
  LL_SPI_TransmitData8(NRF_SPI, data);
  while (LL_SPI_IsActiveFlag_RXNE(NRF_SPI) == 0) {
    platform::spin_wait();
  }
  return LL_SPI_ReceiveData8(NRF_SPI);
}

// Counts SysTick wraps: milliseconds only while SysTick is the 1 ms time base.
static inline void Delay_ms(uint32_t ms) { LL_mDelay(ms); }

void Init_Transceiver(void);
void Config_RF_channel(uint8_t channel_nb, uint8_t DataRate, uint8_t TX_Power);
void Config_CRC(uint8_t CRC_On, uint8_t size_CRC);
void Config_PTX_adress(uint8_t Address_width, uint8_t Addr_Default, uint8_t num_data_pipe,
                       uint8_t autoAck_on);
void Config_ESB_Protocol(uint8_t delay_retries, uint8_t count_retries);
void StopListen(void);
nRF24_TXResult nRF24_TransmitPacket(const uint8_t *pBuf, uint8_t length);
void Transmit_Message(const uint8_t *Message, uint8_t longueur);
