// Pin set-up and the transceiver's interrupt line (IRQ on PB0, EXTI line 0).
#include "gpio.h"

#include "platform/ll.h"

void GPIO_init(void) {
  LL_EXTI_InitTypeDef EXTI_InitStruct = {};
  LL_GPIO_InitTypeDef GPIO_InitStruct = {};

  LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOC);
  LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOA);
  LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOB);

  // Levels first, so that the outputs never show a high level on the way.
  LL_GPIO_ResetOutputPin(GPIOA, nRF_CSN_Pin | nRF_CE_Pin);
  LL_GPIO_ResetOutputPin(User_LED_GPIO_Port, User_LED_Pin);
  LL_GPIO_ResetOutputPin(Clock_Monitor_GPIO_Port, Clock_Monitor_Pin);

  GPIO_InitStruct.Pin = User_Button_Pin;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_INPUT;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(User_Button_GPIO_Port, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = nRF_CSN_Pin | nRF_CE_Pin;
  GPIO_InitStruct.Mode = LL_GPIO_MODE_OUTPUT;
  GPIO_InitStruct.Speed = LL_GPIO_SPEED_FREQ_LOW;
  GPIO_InitStruct.OutputType = LL_GPIO_OUTPUT_PUSHPULL;
  GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
  LL_GPIO_Init(GPIOA, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = User_LED_Pin;
  LL_GPIO_Init(User_LED_GPIO_Port, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = Clock_Monitor_Pin;
  LL_GPIO_Init(Clock_Monitor_GPIO_Port, &GPIO_InitStruct);

  // The transceiver pulls IRQ low while TX_DS, MAX_RT or RX_DR is set.
  LL_SYSCFG_SetEXTISource(LL_SYSCFG_EXTI_PORTB, LL_SYSCFG_EXTI_LINE0);

  EXTI_InitStruct.Line_0_31 = LL_EXTI_LINE_0;
  EXTI_InitStruct.Line_32_63 = LL_EXTI_LINE_NONE;
  EXTI_InitStruct.LineCommand = ENABLE;
  EXTI_InitStruct.Mode = LL_EXTI_MODE_IT;
  EXTI_InitStruct.Trigger = LL_EXTI_TRIGGER_FALLING;
  LL_EXTI_Init(&EXTI_InitStruct);

  // Pull-up on before the pin becomes an input, so no false falling edge.
  LL_GPIO_SetPinPull(nRF_IRQ_GPIO_Port, nRF_IRQ_Pin, LL_GPIO_PULL_UP);
  LL_GPIO_SetPinMode(nRF_IRQ_GPIO_Port, nRF_IRQ_Pin, LL_GPIO_MODE_INPUT);

  NVIC_SetPriority(nRF_IRQ_EXTI_IRQn, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), 0, 0));
  NVIC_EnableIRQ(nRF_IRQ_EXTI_IRQn);
}
