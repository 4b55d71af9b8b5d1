// Entry point: the boot sequence, then every 500 ms from the SysTick
// interrupt one 20-byte frame sent to the receiver and traced on the console.
#include "main.h"

#include <stdint.h>

#include "RadioFunctions.h"
#include "clock.h"
#include "gpio.h"
#include "nrf24.h"
#include "platform/ll.h"
#include "spi.h"
#include "system_stm32l4xx.h"
#include "usart.h"

uint8_t channel_nb = 60;
uint8_t adr_data_pipe_used = 1;  // receiver pipe addressed: 0 to 5

uint8_t cptr = 0;             // counter carried by the next frame
uint8_t cptr_transmit = 1;    // ticks since the last frame, plus one
uint8_t period_transmit = 5;  // ticks from one frame to the next

// Tick interrupts per second. Only a test build changes it, to make the tick
// shorter than a frame's work.
#ifndef FIRMWARE_TICKS_PER_SECOND
#define FIRMWARE_TICKS_PER_SECOND 10
#endif

// Auto Retransmit Delay: from the end of a packet to its retry when no
// acknowledgement came. A build variant may choose another.
#ifndef NODE_RETRANSMIT_DELAY
#define NODE_RETRANSMIT_DELAY nRF24_ARD_1000us
#endif

// Air data rate and CRC length: 250 kbit/s for range, a 1-byte CRC for
// airtime. Build variants may choose others.
#ifndef NODE_DATA_RATE
#define NODE_DATA_RATE nRF24_DR_250kbps
#endif
#ifndef NODE_CRC_LENGTH
#define NODE_CRC_LENGTH CRC_Field_1byte
#endif

// Frame header, 17 characters without terminator.
const char entete_message[17] = {'E', 'm', 'i', 's', 's', 'i', 'o', 'n', ' ',
                                 'p', 'a', 'q', 'u', 'e', 't', ' ', '#'};

uint8_t Message[taille_message];

int main(void) {
  // SYSCFG routes the EXTI line, PWR sets the regulator range: both need
  // their bus clocks before GPIO_init and the clock set-up.
  LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_SYSCFG);
  LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_PWR);
  // All four priority bits pre-emptive: the radio line can pre-empt the tick.
  NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);

  GPIO_init();
  SystemClock_Config_80M();
  SPI1_Init();
  USART2_Init();

  Init_Transceiver();
  Config_RF_channel(channel_nb, NODE_DATA_RATE, nRF24_TXPWR_6dBm);
  Config_CRC(CRC_Field_On, NODE_CRC_LENGTH);
  Config_PTX_adress(5, Default_pipe_address, adr_data_pipe_used, nRF24_AA_ON);
  Config_ESB_Protocol(NODE_RETRANSMIT_DELAY, 10);

  nRF24_SetPowerMode(nRF24_PWR_UP);
  Delay_ms(2);  // power-down to standby takes up to 1.5 ms
  nRF24_SetOperationalMode(nRF24_MODE_TX);
  StopListen();

  // Last: this turns the 1 ms time base into the 100 ms tick interrupt.
  mySystick(SystemCoreClock / FIRMWARE_TICKS_PER_SECOND);

  for (;;) {
    platform::idle();
  }
}

extern "C" void SysTick_Handler(void) {
  if (cptr_transmit == period_transmit) {
    nRF24_SetPowerMode(nRF24_PWR_UP);
    // NOLINTNEXTLINE(bugprone-too-small-loop-variable): the header is 17 bytes.
    for (uint8_t i = 0; i < sizeof(entete_message); i++) {
      Message[i] = static_cast<uint8_t>(entete_message[i]);
    }
    Message[17] = 0x5F;  // '_'
    Message[18] = cptr;
    Transmit_Message(Message, taille_message);
    cptr++;
    cptr_transmit = 1;
    nRF24_SetPowerMode(nRF24_PWR_DOWN);
  } else {
    cptr_transmit++;
  }
}
