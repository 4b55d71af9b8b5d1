// Pin map of the board, and the pin and radio-interrupt set-up.
#pragma once

#include "platform/ll.h"

// CE and CSN are push-pull outputs that GPIO_init drives low before it makes them outputs.
#define nRF_CE_Pin LL_GPIO_PIN_8
#define nRF_CE_GPIO_Port GPIOA
#define nRF_CSN_Pin LL_GPIO_PIN_4
#define nRF_CSN_GPIO_Port GPIOA
#define nRF_IRQ_Pin LL_GPIO_PIN_0
#define nRF_IRQ_GPIO_Port GPIOB
#define nRF_IRQ_EXTI_IRQn EXTI0_IRQn
// SPI1_Init gives these three pins alternate function 5.
#define SPI1_SCK_Pin LL_GPIO_PIN_5
#define SPI1_SCK_GPIO_Port GPIOA
#define SPI1_MISO_Pin LL_GPIO_PIN_6
#define SPI1_MISO_GPIO_Port GPIOA
#define SPI1_MOSI_Pin LL_GPIO_PIN_7
#define SPI1_MOSI_GPIO_Port GPIOA
#define User_LED_Pin LL_GPIO_PIN_13
#define User_LED_GPIO_Port GPIOB
#define User_Button_Pin LL_GPIO_PIN_13
#define User_Button_GPIO_Port GPIOC
#define Clock_Monitor_Pin LL_GPIO_PIN_10
#define Clock_Monitor_GPIO_Port GPIOC

// Needs the SYSCFG clock on first, to route the EXTI line.
void GPIO_init(void);
